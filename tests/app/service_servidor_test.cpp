// The status page's HTTP server on loopback: routes, refusals, the token
// outside loopback, and a bounded number of threads under many connections.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/status_servidor.h"
#include "util/metricas.h"

namespace zevo {
namespace {

int ThreadsDoProcesso() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class ServidorStatusTeste : public ::testing::Test {
 protected:
  void Publicar() {
    auto s = std::make_shared<StatusServidor>();
    s->Versao = "teste";
    s->Ativo = true;
    TerminalStatus t;
    t.Endereco = "127.0.0.9";
    t.Estado = "2";
    t.Etapa = "Comanda";
    s->Terminais.push_back(t);
    publicador_.Publicar(s);
  }
  void Iniciar(const std::string& host = "127.0.0.1", const std::string& token = "") {
    std::string erro;
    ASSERT_TRUE(servidor_.Iniciar(EnderecoStatus{host, 0}, token, erro)) << erro;
    ASSERT_GT(servidor_.Porta(), 0);
  }
  httplib::Client Cliente() {
    httplib::Client c("127.0.0.1", servidor_.Porta());
    c.set_read_timeout(10, 0);
    c.set_connection_timeout(10, 0);
    return c;
  }

  // A connection from `origem` (any 127.x.y.z) to the page; -1 on failure.
  int Conectar(const char* origem) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, origem, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    a.sin_port = htons(static_cast<uint16_t>(servidor_.Porta()));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void Registrar() {
    servidor_.DefinirLog([this](const std::string& l) {
      std::lock_guard<std::mutex> g(m_);
      log_.push_back(l);
    });
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> g(m_);
    return log_;
  }

  Metricas metricas_;
  PublicadorStatus publicador_;
  ServidorStatus servidor_{publicador_, metricas_};
  std::mutex m_;
  std::vector<std::string> log_;
};

// True when the peer closed `fd` within `ms` (end of stream or reset).
bool Fechada(int fd, int ms) {
  auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int falta = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     fim - std::chrono::steady_clock::now())
                                     .count());
    if (::poll(&p, 1, falta > 0 ? falta : 0) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return n == 0 || errno != EAGAIN;
  }
}

struct RespostaCrua {
  int Status = 0;
  size_t Tamanho = 0;  // Content-Length
  std::string Cabeca;
  std::string Corpo;
};

// Reads `n` answers from `fd` (heads only for HEAD requests, `semCorpo`).
std::vector<RespostaCrua> LerRespostas(int fd, size_t n, bool semCorpo = false) {
  std::vector<RespostaCrua> r;
  std::string buf;
  auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (r.size() < n && std::chrono::steady_clock::now() < fim) {
    size_t f = buf.find("\r\n\r\n");
    if (f != std::string::npos) {
      RespostaCrua x;
      x.Cabeca = buf.substr(0, f + 4);
      x.Status = std::atoi(x.Cabeca.c_str() + 9);
      size_t cl = x.Cabeca.find("Content-Length: ");
      if (cl != std::string::npos) x.Tamanho = std::stoul(x.Cabeca.substr(cl + 16));
      size_t corpo = semCorpo ? 0 : x.Tamanho;
      if (buf.size() >= f + 4 + corpo) {
        x.Corpo = buf.substr(f + 4, corpo);
        buf.erase(0, f + 4 + corpo);
        r.push_back(std::move(x));
        continue;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char b[65536];
    ssize_t k = ::recv(fd, b, sizeof b, 0);
    if (k <= 0) break;
    buf.append(b, static_cast<size_t>(k));
  }
  return r;
}

TEST_F(ServidorStatusTeste, RotasERecusas) {
  Publicar();
  Iniciar();
  auto c = Cliente();
  struct Caso {
    const char* metodo;
    std::string caminho;
    std::string corpo;
    int status;
    const char* tipo;     // Content-Type prefix
    const char* contido;  // in the body
  };
  const Caso casos[] = {
      {"GET", "/", "", 200, "text/html", "127.0.0.9"},
      {"GET", "/?x=1", "", 200, "text/html", "Comanda"},
      {"GET", "/status.json", "", 200, "application/json", "\"endereco\":\"127.0.0.9\""},
      {"GET", "/metrics", "", 200, "text/plain; version=0.0.4", "zevo_terminais_conectados 1"},
      {"GET", "/nada", "", 404, "text/plain", "Não encontrado"},
      {"GET", "/status.json/", "", 404, "text/plain", ""},
      {"GET", "/../etc/passwd", "", 404, "text/plain", ""},
      {"POST", "/", "x=1", 405, "text/plain", ""},
      {"DELETE", "/metrics", "", 405, "text/plain", ""},
      {"POST", "/", std::string(ServidorStatus::kMaxCorpo + 1, 'a'), 413, "", ""},
      {"GET", "/" + std::string(9000, 'a'), "", 414, "", ""},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(std::string(k.metodo) + " " + k.caminho.substr(0, 40));
    httplib::Result r{nullptr, httplib::Error::Unknown};
    if (std::string(k.metodo) == "GET")
      r = c.Get(k.caminho.c_str());
    else if (std::string(k.metodo) == "POST")
      r = c.Post(k.caminho.c_str(), k.corpo, "application/x-www-form-urlencoded");
    else
      r = c.Delete(k.caminho.c_str());
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->get_header_value("Content-Type").rfind(k.tipo, 0), 0u)
        << r->get_header_value("Content-Type");
    EXPECT_NE(r->body.find(k.contido), std::string::npos) << r->body.substr(0, 200);
  }
  // A header line past the limit is refused too.
  httplib::Headers grande{{"X-Grande", std::string(9000, 'h')}};
  auto r = c.Get("/", grande);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

TEST_F(ServidorStatusTeste, NoLoopbackSoAtendeNomesDeLoopback) {
  Publicar();
  Iniciar();
  auto c = Cliente();
  const std::string porta = std::to_string(servidor_.Porta());
  struct Caso {
    std::string host;
    int status;
  };
  const Caso casos[] = {
      {"127.0.0.1:" + porta, 200},
      {"127.0.0.1", 200},
      {"localhost:" + porta, 200},
      {"[::1]:" + porta, 200},
      {"127.8.9.10", 200},
      {"LocalHost:" + porta, 200},
      {"evil.example:" + porta, 403},
      {"127.0.0.1.evil.example", 403},
      {"[::1", 403},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.host);
    auto r = c.Get("/status.json", httplib::Headers{{"Host", k.host}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    if (k.status == 403) {
      EXPECT_EQ(r->body.find("127.0.0.9"), std::string::npos);
    }
  }
}

TEST_F(ServidorStatusTeste, AntesDoPrimeiroRetratoResponde503) {
  Iniciar();
  auto r = Cliente().Get("/status.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
}

TEST_F(ServidorStatusTeste, ForaDoLoopbackExigeToken) {
  std::string erro;
  EXPECT_FALSE(servidor_.Iniciar(EnderecoStatus{"0.0.0.0", 0}, "", erro));
  EXPECT_NE(erro.find("token"), std::string::npos) << erro;

  Publicar();
  Iniciar("0.0.0.0", "s3gr3d0");
  auto c = Cliente();
  struct Caso {
    std::string caminho;
    std::string autorizacao;
    int status;
  };
  const Caso casos[] = {
      {"/status.json", "", 401},
      {"/status.json?token=errado", "", 401},
      {"/status.json?token=s3gr3d", "", 401},
      {"/status.json?token=s3gr3d0x", "", 401},
      {"/status.json?token=s3gr3d0", "", 200},
      {"/?token=s3gr3d0", "", 200},
      {"/metrics", "Bearer s3gr3d0", 200},
      {"/metrics", "bearer s3gr3d0", 200},
      {"/metrics", "Bearer outro", 401},
      {"/metrics", "Basic czNncjNkMA==", 401},
      {"/nada?token=s3gr3d0", "", 404},
      {"/nada", "", 401},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caminho + " " + k.autorizacao);
    httplib::Headers h;
    if (!k.autorizacao.empty()) h.emplace("Authorization", k.autorizacao);
    auto r = c.Get(k.caminho.c_str(), h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    if (k.status == 401) {
      EXPECT_EQ(r->body.find("127.0.0.9"), std::string::npos);
    }
  }
}

TEST_F(ServidorStatusTeste, MuitasConexoesNaoCriamThreads) {
  Publicar();
  Iniciar();
  // A sanitizer's runtime may start a helper thread of its own meanwhile.
  const int antes = ThreadsDoProcesso() + 2;
  // Connections that never send a request: each would hold a thread in a
  // thread-per-connection server. More than the pool and its queue hold, and
  // no more than the listen backlog takes without making connect wait.
  std::vector<int> ociosas;
  for (size_t i = 0; i < ServidorStatus::kThreads + ServidorStatus::kMaxFila + 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(servidor_.Porta()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ociosas.push_back(fd);
  }
  EXPECT_LE(ThreadsDoProcesso(), antes);
  for (int fd : ociosas) ::close(fd);
  // Served again once they are gone.
  auto r = Cliente().Get("/metrics");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_LE(ThreadsDoProcesso(), antes);
}

// Iniciar returns once the server runs, so a Parar right after it always
// reaches the server and ends its thread (a Parar that missed it would hang).
TEST_F(ServidorStatusTeste, PararLogoDepoisDeIniciar) {
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    Iniciar();
    servidor_.Parar();
  }
  Iniciar();
  Publicar();
  auto r = Cliente().Get("/status.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// Requests as bytes: framing, keep-alive, pipelining, pieces, and heads that
// are refused. Each case is one connection.
TEST_F(ServidorStatusTeste, PedidosComoBytes) {
  Publicar();
  Iniciar();
  const std::string get = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Caso {
    const char* nome;
    std::vector<std::string> pedacos;  // sent one by one, a moment apart
    std::vector<int> status;           // the answers expected, in order
    bool fecha;                        // the server then closes the connection
    bool cabeca = false;               // HEAD: no bodies
  };
  const Caso casos[] = {
      {"one GET keeps the connection", {get}, {200}, false},
      {"two in one write", {get + get}, {200, 200}, false},
      {"in one-byte pieces",
       {"G", "E", "T", " /status.json HTTP/1.1\r", "\n", "Host: 1", "27.0.0.1\r\n", "\r", "\n"},
       {200},
       false},
      {"bare LF lines", {"GET /status.json HTTP/1.1\nHost: 127.0.0.1\n\n"}, {200}, false},
      {"HTTP/1.0 closes", {"GET /status.json HTTP/1.0\r\n\r\n"}, {200}, true},
      {"Connection: close", {"GET /metrics HTTP/1.1\r\nConnection: Close\r\n\r\n"}, {200}, true},
      {"HEAD", {"HEAD /status.json HTTP/1.1\r\n\r\n" + get}, {200, 200}, false, true},
      {"escaped path", {"GET /status%2Ejson HTTP/1.1\r\n\r\n"}, {200}, false},
      {"a body is read, then the next request",
       {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", "cde" + get},
       {405, 200},
       false},
      {"no version", {"GET /status.json\r\n\r\n"}, {400}, true},
      {"HTTP/2", {"GET / HTTP/2.0\r\n\r\n"}, {400}, true},
      {"two spaces", {"GET  / HTTP/1.1\r\n\r\n"}, {400}, true},
      {"header without colon", {"GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n"}, {400}, true},
      {"folded header", {"GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n"}, {400}, true},
      {"two Hosts", {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil\r\n\r\n"}, {400}, true},
      {"length and chunks",
       {"POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc"},
       {400},
       true},
      {"bad length", {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"}, {400}, true},
      {"lengths that differ",
       {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
       {400},
       true},
      {"chunked body is not read",
       {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
       {405},
       true},
      {"body too large",
       {"POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(3000, 'x')},
       {413},
       true},
      {"request line too long, unfinished",
       {"GET /" + std::string(ServidorStatus::kMaxLinha + 10, 'a')},
       {414},
       true},
      {"head too large",
       {"GET / HTTP/1.1\r\n" +
        [] {
          std::string h;
          for (int i = 0; i < 40; ++i)
            h += "X-" + std::to_string(i) + ": " + std::string(500, 'v') + "\r\n";
          return h;
        }()},
       {400},
       true},
      {"control byte in the path", {std::string("GET /a\x01 HTTP/1.1\r\n\r\n")}, {400}, true},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    int fd = Conectar("127.0.0.1");
    ASSERT_GE(fd, 0);
    for (const auto& p : k.pedacos) {
      ASSERT_EQ(::send(fd, p.data(), p.size(), MSG_NOSIGNAL), static_cast<ssize_t>(p.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto r = LerRespostas(fd, k.status.size(), k.cabeca);
    ASSERT_EQ(r.size(), k.status.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].Status, k.status[i]) << r[i].Cabeca;
      if (k.cabeca && i == 0) {
        EXPECT_GT(r[i].Tamanho, 0u);  // the length GET would have
      }
    }
    if (k.cabeca) {
      // The GET behind the HEAD was read as the next answer, so HEAD sent
      // no body; the GET's body is what followed its head.
      EXPECT_EQ(r.back().Cabeca.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.back().Cabeca;
    }
    EXPECT_EQ(Fechada(fd, k.fecha ? 3000 : 200), k.fecha);
    ::close(fd);
  }
}

// A client that sends its requests and then shuts down its side still gets
// every answer. The requests and the end of input are made to arrive in one
// segment (corked until the shutdown), so the server sees both at once.
TEST_F(ServidorStatusTeste, PedidosSeguidosDeFimDeEnvioSaoTodosRespondidos) {
  Publicar();
  Iniciar();
  const std::string get = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Caso {
    const char* nome;
    std::string bytes;
    std::vector<int> status;
  };
  const Caso casos[] = {
      {"one", get, {200}},
      {"three", get + get + get, {200, 200, 200}},
      {"a body, then a GET", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab" + get, {405, 200}},
      {"the last one unfinished", get + "GET /metrics HTTP/1.1\r\n", {200}},
      {"HTTP/1.0 ends the connection", "GET /metrics HTTP/1.0\r\n\r\n" + get, {200}},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    int fd = Conectar("127.0.0.1");
    ASSERT_GE(fd, 0);
    int um = 1;
    ASSERT_EQ(::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &um, sizeof um), 0);
    ASSERT_EQ(::send(fd, k.bytes.data(), k.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(k.bytes.size()));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    auto r = LerRespostas(fd, k.status.size() + 1);
    ASSERT_EQ(r.size(), k.status.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].Status, k.status[i]) << r[i].Cabeca;
      // No answer before the last says the connection ends.
      if (i + 1 < r.size()) {
        EXPECT_EQ(r[i].Cabeca.find("Connection: close"), std::string::npos) << r[i].Cabeca;
      }
    }
    EXPECT_TRUE(Fechada(fd, 3000));
    ::close(fd);
  }
}

// Connections that send half a request and wait: from many addresses and
// from the page's own client's, more than any limit. The page still answers,
// no address holds more than its share, and the refusals are logged once.
TEST_F(ServidorStatusTeste, MeiosPedidosNaoDerrubamAPagina) {
  Registrar();
  Publicar();
  Iniciar();
  std::map<std::string, std::vector<int>> por;
  auto abrir = [&](const std::string& origem, int n) {
    for (int i = 0; i < n; ++i) {
      int fd = Conectar(origem.c_str());
      ASSERT_GE(fd, 0) << origem;
      const std::string meio = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Meio: ";
      ::send(fd, meio.data(), meio.size(), MSG_NOSIGNAL);
      por[origem].push_back(fd);
    }
  };
  abrir("127.0.0.1", 40);
  for (int a = 2; a <= 27; ++a) abrir("127.0.0." + std::to_string(a), 10);

  auto c = Cliente();
  auto r = c.Get("/status.json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("127.0.0.9"), std::string::npos);
  // And again on a fresh connection, while the half requests are still held.
  r = Cliente().Get("/metrics");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);

  size_t abertas = 0;
  for (auto& [origem, fds] : por) {
    size_t n = 0;
    for (int fd : fds)
      if (!Fechada(fd, 0)) ++n;
    EXPECT_LE(n, ServidorStatus::kMaxPorEndereco) << origem;
    abertas += n;
  }
  EXPECT_LE(abertas, ServidorStatus::kMaxConexoes);
  for (auto& [origem, fds] : por)
    for (int fd : fds) ::close(fd);

  auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("recusadas"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("127.0.0.1: "), std::string::npos) << log[0];
}

// Connections already answered and closing, which their clients keep open,
// give way to a newcomer as those still waiting for a request do: refused
// heads from as many addresses as it takes to fill every place do not keep
// the page from answering while the server waits for them to end.
TEST_F(ServidorStatusTeste, ConexoesJaRespondidasDaoLugar) {
  Publicar();
  Iniciar();
  std::vector<int> fds;
  const size_t enderecos = ServidorStatus::kMaxConexoes / ServidorStatus::kMaxPorEndereco;
  for (size_t a = 0; a < enderecos; ++a) {
    const std::string origem = "127.0.1." + std::to_string(a + 2);
    for (size_t i = 0; i < ServidorStatus::kMaxPorEndereco; ++i) {
      int fd = Conectar(origem.c_str());
      ASSERT_GE(fd, 0) << origem;
      ::send(fd, "X\r\n\r\n", 5, MSG_NOSIGNAL);
      fds.push_back(fd);
    }
  }
  for (int fd : fds) {
    auto r = LerRespostas(fd, 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Status, 400);
  }
  auto r = Cliente().Get("/status.json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  for (int fd : fds) ::close(fd);
}

// Parar with connections in every state: a half request, answers queued for
// the serving threads, an answer its client does not read, a refused head
// being drained. It returns (a hang fails by the test's time-out), closes
// them all, and the server starts and answers again.
TEST_F(ServidorStatusTeste, PararComConexoesEmCadaEstado) {
  // Answers larger than the sockets' buffers hold, so one stays unsent.
  auto s = std::make_shared<StatusServidor>();
  s->Versao = "teste";
  for (int i = 0; i < 2000; ++i) {
    TerminalStatus t;
    t.Endereco = "127.0.2." + std::to_string(i % 250);
    t.Estado = "1";
    t.Etapa = "Operador";
    t.Tela = {std::string(40, 'a'), std::string(40, 'b'), std::string(40, 'c'),
              std::string(40, 'd')};
    s->Terminais.push_back(t);
  }
  publicador_.Publicar(s);
  Iniciar();
  const std::string get = "GET /status.json HTTP/1.1\r\n\r\n";
  std::vector<std::pair<int, bool>> fds;  // and whether it reads
  auto abrir = [&](const std::string& origem, const std::string& bytes, bool recebePouco) {
    int fd = Conectar(origem.c_str());
    ASSERT_GE(fd, 0);
    if (recebePouco) {
      int pouco = 1024;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &pouco, sizeof pouco);
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    fds.emplace_back(fd, !recebePouco);
  };
  abrir("127.0.3.1", "GET /status.json HTTP/1.1\r\nX-Meio: ", false);
  abrir("127.0.3.2", "X\r\n\r\n", false);
  for (int i = 0; i < 4; ++i) abrir("127.0.3.3", get + get + get, true);
  for (int a = 4; a < 10; ++a)
    for (int i = 0; i < 5; ++i) abrir("127.0.3." + std::to_string(a), get, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  servidor_.Parar();
  // Those that read are ended; the answer a client does not read stays with
  // the system after the close, so that client is not waited for.
  for (const auto& [fd, le] : fds) {
    if (le) {
      EXPECT_TRUE(Fechada(fd, 3000));
    }
    ::close(fd);
  }
  Iniciar();
  auto r = Cliente().Get("/metrics");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
}

// A byte now and then does not keep a request alive past its deadline.
TEST_F(ServidorStatusTeste, PedidoAosPoucosTemPrazo) {
  Registrar();
  servidor_.DefinirPrazoPedido(300);
  Publicar();
  Iniciar();
  int fd = Conectar("127.0.0.1");
  ASSERT_GE(fd, 0);
  const std::string pedido = "GET /status.json HTTP/1.1\r\nX-Devagar: " + std::string(200, 'a');
  bool fechou = false;
  for (size_t i = 0; i < pedido.size() && !fechou; ++i) {
    if (::send(fd, &pedido[i], 1, MSG_NOSIGNAL) != 1) break;
    fechou = Fechada(fd, 20);
  }
  EXPECT_TRUE(fechou || Fechada(fd, 1000));
  ::close(fd);
  // The page answers meanwhile and after.
  auto r = Cliente().Get("/status.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  for (int i = 0; i < 50 && Log().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("1 encerradas sem pedido completo"), std::string::npos) << log[0];
}

TEST(EnderecoStatus, LeHostEPorta) {
  struct Caso {
    const char* texto;
    bool valido;
    const char* host;
    int porta;
  };
  const Caso casos[] = {
      {"127.0.0.1:6551", true, "127.0.0.1", 6551},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"localhost:0", true, "localhost", 0},
      {"[::1]:6551", true, "::1", 6551},
      {"127.0.0.1", false, "", 0},
      {":6551", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:12a", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"::1:6551", false, "", 0},
      {"[::1]6551", false, "", 0},
      {"[::1", false, "", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EnderecoStatus e;
    std::string erro;
    EXPECT_EQ(LerEnderecoStatus(c.texto, e, erro), c.valido);
    if (c.valido) {
      EXPECT_EQ(e.Host, c.host);
      EXPECT_EQ(e.Porta, c.porta);
    } else {
      EXPECT_FALSE(erro.empty());
    }
  }
}

TEST(EnderecoStatus, Loopback) {
  for (const char* h : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
    EXPECT_TRUE(EnderecoLoopback(h)) << h;
  for (const char* h :
       {"0.0.0.0", "10.0.0.1", "::", "192.168.0.1", "128.0.0.1", "localhost.evil", ""})
    EXPECT_FALSE(EnderecoLoopback(h)) << h;
}

}  // namespace
}  // namespace zevo
