// The status page's HTTP server on loopback: routes, refusals, the token
// outside loopback, and a bounded number of threads under many connections.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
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

  Metricas metricas_;
  PublicadorStatus publicador_;
  ServidorStatus servidor_{publicador_, metricas_};
};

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
      {"127.0.0.1:" + porta, 200},     {"127.0.0.1", 200},  {"localhost:" + porta, 200},
      {"[::1]:" + porta, 200},         {"127.8.9.10", 200}, {"evil.example:" + porta, 403},
      {"127.0.0.1.evil.example", 403}, {"[::1", 403},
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
      {"/metrics", "Bearer outro", 401},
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
