#include "net/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include "runtime/exception.h"
#include "runtime/main_thread.h"
#include "util/riru_util.h"

namespace zevo {

// The connection threads: owned here, each with its object, from accept
// until it has ended and been joined. A thread's last act is to note that it
// ended and post "join me" to the main loop; the main loop (or the listening
// thread, or the destructor) joins and frees it. Shared with the posts, so it
// outlives the server.
struct TRIRuTCPThreadRegistry {
  struct Item {
    std::unique_ptr<TRIRuTCPServerThread> obj;
    std::thread th;
  };
  std::mutex m;
  std::condition_variable terminou;               // a thread ended
  std::map<TRIRuTCPServerThread*, Item> vivas;    // not yet joined
  std::vector<TRIRuTCPServerThread*> encerradas;  // ended, to be joined

  // Joins and frees the threads that ended. Never on one of those threads.
  void Colher() {
    std::vector<Item> prontos;
    {
      std::lock_guard g(m);
      for (TRIRuTCPServerThread* t : encerradas) {
        auto it = vivas.find(t);
        if (it == vivas.end()) continue;
        prontos.push_back(std::move(it->second));
        vivas.erase(it);
      }
      encerradas.clear();
    }
    for (Item& i : prontos)
      if (i.th.joinable()) i.th.join();
  }
  bool Vazia() {
    std::lock_guard g(m);
    return vivas.empty();
  }
};

namespace {

// How long an idle connection thread sleeps without a wake-up (ms).
constexpr int kEsperaOciosa = 5000;

// Session numbers: one per accepted connection for the life of the process.
uint64_t ProximaSessao() {
  static std::atomic<uint64_t> proxima{1};
  return proxima.fetch_add(1);
}
const char* const kDesativar = "TRIRuTCPServer.Desativar";

int64_t AgoraMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Numeric address and port of a connected descriptor's peer.
void EnderecoRemoto(int fd, std::string& ip, int& porta) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ip.clear();
  porta = 0;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return;
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    porta = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    porta = ntohs(a->sin6_port);
  }
  ip = buf;
}

// Keep-alive with short timings; unacknowledged output gives up after the
// same total time.
void LigarKeepAlive(int fd, int ocioso, int intervalo, int sondas) {
  if (ocioso <= 0) return;
  if (intervalo <= 0) intervalo = 1;
  if (sondas <= 0) sondas = 1;
  int um = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &um, sizeof um);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &ocioso, sizeof ocioso);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalo, sizeof intervalo);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &sondas, sizeof sondas);
  unsigned int total = static_cast<unsigned int>(ocioso + intervalo * sondas) * 1000u;
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &total, sizeof total);
}

// Closing never waits for unsent data (the listening socket's linger would be
// inherited otherwise).
void SemLinger(int fd) {
  linger lg{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

// Closing drops unsent data and resets the connection at once.
void FechamentoAbrupto(int fd) {
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

bool LerIPv4(const std::string& texto, uint32_t& endereco) {
  in_addr a{};
  if (::inet_pton(AF_INET, texto.c_str(), &a) != 1) return false;
  endereco = ntohl(a.s_addr);
  return true;
}

}  // namespace

// ---- address list ----------------------------------------------------------

void TRIRuListaEnderecos::Definir(const std::string& texto) {
  std::vector<Rede> redes;
  std::string item;
  auto fecha = [&] {
    if (item.empty()) return;
    std::string ip = item;
    int bits = 32;
    size_t barra = item.find('/');
    if (barra != std::string::npos) {
      ip = item.substr(0, barra);
      std::string b = item.substr(barra + 1);
      bool ok =
          !b.empty() && b.size() <= 2 && b.find_first_not_of("0123456789") == std::string::npos;
      bits = ok ? std::stoi(b) : -1;
    }
    uint32_t endereco = 0;
    if (bits < 0 || bits > 32 || !LerIPv4(ip, endereco))
      throw Exception("Endereço inválido na lista de permitidos: " + item);
    uint32_t mascara = bits == 0 ? 0u : ~uint32_t{0} << (32 - bits);
    redes.push_back({endereco & mascara, mascara});
    item.clear();
  };
  for (char c : texto) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
      fecha();
    else
      item += c;
  }
  fecha();
  redes_ = std::move(redes);
  texto_ = texto;
}

bool TRIRuListaEnderecos::Permite(const std::string& ip) const {
  if (redes_.empty()) return true;
  std::string v4 = ip;
  if (v4.rfind("::ffff:", 0) == 0) v4 = v4.substr(7);
  uint32_t endereco = 0;
  if (!LerIPv4(v4, endereco)) return false;
  for (const Rede& r : redes_)
    if ((endereco & r.mascara) == r.endereco) return true;
  return false;
}

// ---- connection thread -----------------------------------------------------

TRIRuTCPServerThread::TRIRuTCPServerThread(TRIRuTCPServerDaemon* daemon, int handle,
                                           std::shared_ptr<TRIRuTCPThreadRegistry> registry)
    : daemon_(daemon), handle_(handle), sessao_(ProximaSessao()), registry_(std::move(registry)) {
  EnderecoRemoto(handle, ip_, porta_);
  conectado_em_ = std::chrono::system_clock::now();
  atividade_ms_.store(AgoraMs());
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TRIRuTCPServerThread::~TRIRuTCPServerThread() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void TRIRuTCPServerThread::ContarLeitura(size_t n) {
  TRIRuTCPServer* server = daemon_->Server();
  const int limite = server->LeituraMaxBytesPorSegundo();
  if (limite <= 0) return;
  const double capacidade = 2.0 * limite;
  auto agora = std::chrono::steady_clock::now();
  if (leitura_em_ == std::chrono::steady_clock::time_point{}) {
    leitura_fichas_ = capacidade;
  } else {
    double s = std::chrono::duration<double>(agora - leitura_em_).count();
    leitura_fichas_ = std::min(capacidade, leitura_fichas_ + s * limite);
  }
  leitura_em_ = agora;
  leitura_fichas_ -= static_cast<double>(n);
  if (leitura_fichas_ >= 0) return;
  leitura_retida_ate_ = agora + std::chrono::microseconds(static_cast<int64_t>(
                                    -leitura_fichas_ * 1e6 / static_cast<double>(limite)));
  if (!leitura_avisada_) {
    leitura_avisada_ = true;
    daemon_->Avisar(ip_, "recebendo acima de " + std::to_string(limite) +
                             " bytes/s: leitura limitada a essa taxa");
  }
}

void TRIRuTCPServerThread::Acordar() {
  if (wake_fd_ < 0) return;
  uint64_t um = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &um, sizeof um);
}

void TRIRuTCPServerThread::MarcarAtividade() { atividade_ms_.store(AgoraMs()); }

std::chrono::system_clock::time_point TRIRuTCPServerThread::UltimaAtividade() const {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(atividade_ms_.load()));
}

size_t TRIRuTCPServerThread::SaidaPendente() const {
  MutexLock g(out_m_);
  return out_.size() - out_ini_;
}

void TRIRuTCPServerThread::Fechar(int erro, const std::string& desc) {
  {
    MutexLock g(out_m_);
    int nada = 0;
    if (!fechar_erro_.compare_exchange_strong(nada, erro)) return;  // the first reason stays
    fechar_desc_ = desc;
  }
  Acordar();
}

void TRIRuTCPServerThread::EscreverFila() {
  while (out_ini_ < out_.size() && socket_) {
    int erro = 0;
    size_t resta = out_.size() - out_ini_;
    int n = socket_->SendNonBlocking(out_.data() + out_ini_,
                                     static_cast<int>(std::min<size_t>(resta, 1 << 20)), erro);
    if (erro != 0) {
      out_.clear();
      out_ini_ = 0;
      int nada = 0;
      if (fechar_erro_.compare_exchange_strong(nada, erro)) fechar_desc_.clear();
      Acordar();
      return;
    }
    if (n <= 0) break;
    out_ini_ += static_cast<size_t>(n);
    out_progresso_ = std::chrono::steady_clock::now();
    MarcarAtividade();
  }
  if (out_ini_ >= out_.size()) {
    out_.clear();
    out_ini_ = 0;
  } else if (out_ini_ > 64 * 1024 && out_ini_ * 2 > out_.size()) {
    out_.erase(0, out_ini_);
    out_ini_ = 0;
  }
}

bool TRIRuTCPServerThread::Enviar(const Bytes& Data) {
  if (Data.empty()) return fechar_erro_.load() == 0;
  size_t limite = daemon_->Server()->MaxSaidaPendente();
  {
    MutexLock g(out_m_);
    if (fechar_erro_.load() != 0 || terminated_.load()) return false;
    const bool vazia = out_ini_ >= out_.size();
    if (out_.size() - out_ini_ + Data.size() > limite) {
      size_t pendente = out_.size() - out_ini_ + Data.size();
      out_.clear();
      out_ini_ = 0;
      fechar_erro_.store(WSAENOBUFS);
      fechar_desc_ = "Saída pendente acima do limite (" + std::to_string(pendente) + " de " +
                     std::to_string(limite) + " bytes)";
    } else {
      if (vazia) out_progresso_ = std::chrono::steady_clock::now();
      out_ += Data;
      if (vazia) EscreverFila();
      if (out_ini_ >= out_.size()) return true;  // all taken at once
    }
  }
  Acordar();  // the connection thread writes the rest (or ends the connection)
  return fechar_erro_.load() == 0;
}

bool TRIRuTCPServerThread::Active() const {
  return !terminated_.load() && socket_ && socket_->LastError() == 0;
}

void TRIRuTCPServerThread::Terminate() {
  terminated_.store(true);
  event_.Set();
  Acordar();
}

void TRIRuTCPServerThread::SetEnabled(bool value) {
  enabled_.store(value);
  event_.Set();
  Acordar();
}

void TRIRuTCPServerThread::SairDaContagem() {
  if (contado_.exchange(false)) --daemon_->Server()->conexoes_;
}

void TRIRuTCPServerThread::Start(TRIRuTCPServerThread* self) {
  try {
    self->Execute();
  } catch (...) {
    // Execute handles its own failures; nothing may escape a thread.
  }
  self->SairDaContagem();
  std::shared_ptr<TRIRuTCPThreadRegistry> reg = self->registry_;
  {
    std::lock_guard g(reg->m);
    reg->encerradas.push_back(self);
  }
  reg->terminou.notify_all();
  // Our last act: ask the main loop to join and free us. Without one, the
  // listening thread or the server's destructor does it.
  Post([reg] { reg->Colher(); });
}

void TRIRuTCPServerThread::Call(const std::function<void()>& fn) {
  if (daemon_->Server()->UsaSynchronize())
    Synchronize(fn);
  else
    fn();
}

void TRIRuTCPServerThread::CallOnConecta() {
  TRIRuTCPServer* server = daemon_->Server();
  {
    auto l = server->ThreadList().Lock();
    server->ThreadList().Incluir(this);
  }
  if (server->OnConecta) {
    reply_.clear();
    server->OnConecta(socket_.get(), reply_);
  }
}

void TRIRuTCPServerThread::CallOnRecebeDados() {
  TRIRuTCPServer* server = daemon_->Server();
  reply_.clear();
  if (server->OnRecebeDados) server->OnRecebeDados(socket_.get(), data_, reply_);
}

void TRIRuTCPServerThread::CallOnDesConecta(const std::string& desc) {
  TRIRuTCPServer* server = daemon_->Server();
  {
    auto l = server->ThreadList().Lock();
    server->ThreadList().Retirar(this);
    SairDaContagem();
  }
  if (server->OnDesConecta && !server->destroying_.load()) {
    int erro = erro_.load();
    server->OnDesConecta(socket_.get(), erro,
                         desc.empty() ? TBlockSocket::GetErrorDesc(erro) : desc);
  }
}

void TRIRuTCPServerThread::Execute() {
  TRIRuTCPServer* server = daemon_->Server();
  reply_.clear();
  erro_.store(0);
  {
    auto sock = std::make_unique<TBlockSocket>();
    sock->Socket(handle_);
    sock->Owner = this;
    MutexLock g(out_m_);
    socket_ = std::move(sock);
  }
  std::string desc_fim;  // a description of our own for the disconnect event
  auto pendente = [this] {
    MutexLock g(out_m_);
    return out_ini_ < out_.size();
  };
  auto enfileira_resposta = [this] {
    if (!reply_.empty()) {
      Enviar(reply_);
      reply_.clear();
    }
  };
  try {
    Call([this] { CallOnConecta(); });
    enfileira_resposta();
    while (erro_.load() == 0) {
      event_.Reset();
      if (int f = fechar_erro_.load(); f != 0) {
        MutexLock g(out_m_);
        desc_fim = fechar_desc_;
        erro_.store(f);
      } else if (terminated_.load()) {
        erro_.store(DISCONNECT_TERMINATED);
      } else if (socket_->Handle() == TBlockSocket::INVALID_SOCKET) {
        erro_.store(DISCONNECT_NO_SOCKET);
      } else if (!daemon_->Enabled()) {
        // Desativar disables the server and terminates its connections under
        // the list lock; wait for it to finish before telling which it was.
        { auto l = server->ThreadList().Lock(); }
        erro_.store(terminated_.load() ? DISCONNECT_TERMINATED : DISCONNECT_SERVER_DISABLED);
      } else if (daemon_->Terminated()) {
        erro_.store(DISCONNECT_SERVER_TERMINATING);
      }
      if (erro_.load() != 0) break;
      const bool escrever = pendente();
      if (escrever) {
        MutexLock g(out_m_);
        auto parado = std::chrono::steady_clock::now() - out_progresso_;
        int limite = server->TempoSemEnvio();
        if (limite > 0 && parado > std::chrono::milliseconds(limite)) {
          desc_fim = "Nenhum envio aceito pelo terminal em " + std::to_string(limite / 1000) + " s";
          erro_.store(WSAETIMEDOUT);
          break;
        }
      }
      if (auto agora = std::chrono::steady_clock::now(); agora < leitura_retida_ate_) {
        // Read at its fair share: nothing is read until the bucket refills;
        // output still leaves.
        auto resta = std::chrono::ceil<std::chrono::milliseconds>(leitura_retida_ate_ - agora);
        event_.Wait(static_cast<int>(
            std::min<long long>(resta.count(), static_cast<long long>(server->WaitInterval()))));
        if (escrever) {
          MutexLock g(out_m_);
          EscreverFila();
        }
        continue;
      }
      if (!enabled_.load()) {
        event_.Wait(escrever ? server->WaitInterval() : -1);
        if (escrever) {
          MutexLock g(out_m_);
          EscreverFila();
        }
        continue;
      }
      bool ler = false, gravar = false, acordado = false;
      // Idle, the thread sleeps until the client sends or someone wakes it
      // (a close, Terminate, output to write); the long bound is a safety
      // net, not a poll: a thousand idle terminals cost no wake-ups.
      const int espera = escrever || wake_fd_ < 0 ? server->WaitInterval() : kEsperaOciosa;
      if (!socket_->WaitEvents(escrever, wake_fd_, espera, ler, gravar, acordado))
        continue;  // closed meanwhile: the checks above tell why
      if (acordado) {
        uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(wake_fd_, &v, sizeof v);
      }
      if (gravar || acordado) {
        MutexLock g(out_m_);
        EscreverFila();
      }
      if (!ler || terminated_.load() || fechar_erro_.load() != 0) continue;
      Bytes term = server->StrTerminador();
      int timeout = server->TimeOut();
      data_ = term.empty() ? socket_->RecvPacket(timeout) : socket_->RecvTerminated(timeout, term);
      erro_.store(socket_->LastError());
      if (erro_.load() != 0) break;
      MarcarAtividade();
      ContarLeitura(data_.size());
      if (server->OnRecebeDados) Call([this] { CallOnRecebeDados(); });
      if (!terminated_.load()) enfileira_resposta();
    }
  } catch (...) {
    // An exception from a handler (or a failed hand-over) ends the connection
    // with the reason it had, normally 0.
  }
  terminated_.store(true);
  const int erro = erro_.load();
  if (erro == WSAENOBUFS || (erro == WSAETIMEDOUT && !desc_fim.empty())) {
    // Output that the client does not take is dropped with the connection.
    if (socket_->Handle() != TBlockSocket::INVALID_SOCKET) FechamentoAbrupto(socket_->Handle());
  }
  if (!daemon_->Terminated()) {
    try {
      Call([this, &desc_fim] { CallOnDesConecta(desc_fim); });
    } catch (...) {
      // No main thread left to run it, or the handler threw: the connection ends anyway.
    }
  }
  // Whatever happened above, leave the list before the socket goes away.
  {
    auto l = server->ThreadList().Lock();
    server->ThreadList().Retirar(this);
    SairDaContagem();
  }
  std::unique_ptr<TBlockSocket> fim;
  {
    MutexLock g(out_m_);
    out_.clear();
    out_ini_ = 0;
    fim = std::move(socket_);
  }
  fim->CloseSocket();
}

// ---- listening thread ------------------------------------------------------

TRIRuTCPServerDaemon::TRIRuTCPServerDaemon(TRIRuTCPServer* server)
    : server_(server), registry_(std::make_shared<TRIRuTCPThreadRegistry>()) {
  thread_ = std::thread([this] { Execute(); });
}

TRIRuTCPServerDaemon::~TRIRuTCPServerDaemon() { Stop(); }

void TRIRuTCPServerDaemon::SetEnabled(bool value) {
  if (enabled_.load() == value) return;
  enabled_.store(value);
  if (!value) socket_.CloseSocket();
  event_.Set();
}

void TRIRuTCPServerDaemon::Stop() {
  socket_.CloseSocket();
  enabled_.store(false);
  terminated_.store(true);
  event_.Set();
  if (thread_.joinable()) thread_.join();
}

void TRIRuTCPServerDaemon::Notificar(TRIRuTCPServerRecusa TRIRuTCPServer::*evento,
                                     const std::string& ip, const std::string& texto) {
  if (!(server_->*evento)) return;
  if (server_->UsaSynchronize()) {
    // Posted, never awaited: accepting and reading must not wait for the
    // main thread.
    Post([vivo = server_->vida_.Observar(), s = server_, evento, ip, texto] {
      if (vivo && s->*evento) (s->*evento)(ip, texto);
    });
  } else {
    try {
      (server_->*evento)(ip, texto);
    } catch (...) {
      // A notice only informs; a throwing handler must not stop the thread.
    }
  }
}

void TRIRuTCPServerDaemon::Recusar(const std::string& ip, const std::string& motivo) {
  Notificar(&TRIRuTCPServer::OnRecusaConexao, ip, motivo);
}

void TRIRuTCPServerDaemon::Avisar(const std::string& ip, const std::string& texto) {
  Notificar(&TRIRuTCPServer::OnAviso, ip, texto);
}

void TRIRuTCPServerDaemon::Aceitar(int handle) {
  SemLinger(handle);
  std::string ip;
  int porta = 0;
  EnderecoRemoto(handle, ip, porta);
  if (!server_->PermiteEndereco(ip)) {
    ::close(handle);
    Recusar(ip, "endereço não permitido");
    return;
  }
  int cap = server_->MaxConexoes();
  if (cap > 0 && server_->conexoes_.load() >= cap) {
    ::close(handle);
    Recusar(ip, "limite de " + std::to_string(cap) + " conexões atingido");
    return;
  }
  LigarKeepAlive(handle, server_->KeepAliveOcioso(), server_->KeepAliveIntervalo(),
                 server_->KeepAliveSondas());
  // Echoes and prompts are small and wanted at once: no coalescing delay.
  int um = 1;
  ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
  registry_->Colher();  // threads that ended meanwhile go now
  std::unique_ptr<TRIRuTCPServerThread> obj(new TRIRuTCPServerThread(this, handle, registry_));
  TRIRuTCPServerThread* t = obj.get();
  ++server_->conexoes_;
  t->contado_.store(true);
  try {
    if (server_->falhar_thread_.load()) throw std::system_error(EAGAIN, std::generic_category());
    std::lock_guard g(registry_->m);
    TRIRuTCPThreadRegistry::Item& item = registry_->vivas[t];
    item.obj = std::move(obj);
    try {
      item.th = std::thread(&TRIRuTCPServerThread::Start, t);
    } catch (...) {
      obj = std::move(item.obj);
      registry_->vivas.erase(t);
      throw;
    }
  } catch (const std::exception& e) {
    t->SairDaContagem();
    obj.reset();
    ::close(handle);
    Recusar(ip, std::string("não foi possível iniciar a thread da conexão: ") + e.what());
  }
}

void TRIRuTCPServerDaemon::Execute() {
  int espera = 0;  // back-off after failing accepts, ms
  while (!terminated_.load()) {
    event_.Reset();
    if (enabled_.load() && socket_.Handle() == TBlockSocket::INVALID_SOCKET) {
      // Closed behind our back: disabled (Ativo reads False).
      bool expected = true;
      enabled_.compare_exchange_strong(expected, false);
    }
    if (enabled_.load()) {
      if (socket_.CanRead(server_->WaitInterval()) && enabled_.load() && socket_.LastError() == 0) {
        int handle = socket_.Accept();
        if (handle != TBlockSocket::INVALID_SOCKET) {
          espera = 0;
          if (terminated_.load()) {
            ::close(handle);
            continue;
          }
          Aceitar(handle);
        } else if (int e = socket_.LastError();
                   e != 0 && e != WSAEWOULDBLOCK && e != WSAECONNRESET && enabled_.load()) {
          // Out of descriptors or memory: the pending client stays queued;
          // wait before trying again instead of spinning.
          if (espera == 0)
            Recusar("", "falha ao aceitar conexão: " + std::to_string(e) + " - " +
                            TBlockSocket::GetErrorDesc(e));
          espera = espera == 0 ? 10 : std::min(espera * 2, 1000);
          event_.Wait(espera);
        }
      }
    } else {
      event_.Wait(-1);
    }
  }
}

// ---- server ----------------------------------------------------------------

TRIRuTCPServer::TRIRuTCPServer() : daemon_(new TRIRuTCPServerDaemon(this)) {}

TRIRuTCPServer::~TRIRuTCPServer() {
  vida_.Encerrar();         // notices still queued find the server gone
  destroying_.store(true);  // no disconnect events from here on
  try {
    Desativar();
  } catch (...) {
    // A destructor must not throw; the listening thread is stopped below either way.
  }
  daemon_->Stop();  // no new clients; connection threads end without events
  std::shared_ptr<TRIRuTCPThreadRegistry> reg = daemon_->registry_;
  for (;;) {
    reg->Colher();
    {
      std::lock_guard g(reg->m);
      if (reg->vivas.empty()) break;
      for (auto& [t, item] : reg->vivas) t->Terminate();
    }
    // A connection thread may be waiting for the main thread to run one of
    // its events: keep serving them while we wait. Each thread's end posts
    // to the loop (or signals), which wakes this wait at once.
    if (IsMainThread()) {
      ProcessMessages(100);
    } else {
      std::unique_lock lk(reg->m);
      reg->terminou.wait_for(lk, std::chrono::milliseconds(100),
                             [&] { return !reg->encerradas.empty(); });
    }
  }
  daemon_.reset();
}

void TRIRuTCPServer::CheckInactive() const {
  if (Ativo()) throw Exception("Não é possível modificar as propriedades com o componente Ativo");
}

std::string TRIRuTCPServer::IP() const {
  MutexLock g(props_m_);
  return ip_;
}

void TRIRuTCPServer::SetIP(const std::string& value) {
  CheckInactive();
  MutexLock g(props_m_);
  ip_ = value;
}

std::string TRIRuTCPServer::Port() const {
  MutexLock g(props_m_);
  return port_;
}

void TRIRuTCPServer::SetPort(const std::string& value) {
  if (Port() == value) return;
  CheckInactive();
  MutexLock g(props_m_);
  port_ = value;
}

void TRIRuTCPServer::SetWaitInterval(int value) {
  if (value == wait_interval_.load()) return;
  wait_interval_.store(std::clamp(value, 10, 5000));
}

std::string TRIRuTCPServer::Terminador() const {
  MutexLock g(props_m_);
  return terminador_;
}

void TRIRuTCPServer::SetTerminador(const std::string& value) {
  if (Terminador() == value) return;
  CheckInactive();
  Bytes bytes = TraduzComando(value);
  std::string text = value;
  if (bytes.empty() && !value.empty()) {
    // Raw characters (such as a lone CR, which the notation trims away) are
    // the terminator themselves.
    bytes = ToWin1252(value);
    text = StringToAsc(bytes);
  }
  MutexLock g(props_m_);
  terminador_ = text;
  str_terminador_ = bytes;
}

Bytes TRIRuTCPServer::StrTerminador() const {
  MutexLock g(props_m_);
  return str_terminador_;
}

bool TRIRuTCPServer::Ativo() const { return daemon_->Enabled(); }

std::string TRIRuTCPServer::Permitidos() const {
  MutexLock g(props_m_);
  return permitidos_.Texto();
}

void TRIRuTCPServer::SetPermitidos(const std::string& value) {
  TRIRuListaEnderecos nova;
  nova.Definir(value);
  MutexLock g(props_m_);
  permitidos_ = std::move(nova);
}

bool TRIRuTCPServer::PermiteEndereco(const std::string& ip) const {
  MutexLock g(props_m_);
  return permitidos_.Permite(ip);
}

std::vector<TRIRuTCPConexaoInfo> TRIRuTCPServer::Conexoes() {
  std::vector<TRIRuTCPConexaoInfo> r;
  auto l = thread_list_.Lock();
  r.reserve(l->size());
  for (TRIRuTCPServerThread* t : *l) {
    if (!t->Active()) continue;
    TRIRuTCPConexaoInfo i;
    i.Socket = t->Socket();
    i.Sessao = t->Sessao();
    i.IP = t->IP();
    i.Porta = t->Porta();
    i.ConectadoEm = t->ConectadoEm();
    i.UltimaAtividade = t->UltimaAtividade();
    i.SaidaPendente = t->SaidaPendente();
    r.push_back(std::move(i));
  }
  return r;
}

bool TRIRuTCPServer::EnviarPara(TBlockSocket* Socket, const Bytes& AString) {
  auto l = thread_list_.Lock();
  TRIRuTCPServerThread* t = thread_list_.DoSocket(Socket);
  return t && t->Enviar(AString);
}

bool TRIRuTCPServer::Encerrar(TBlockSocket* Socket, int Erro, const std::string& ErroDesc) {
  auto l = thread_list_.Lock();
  TRIRuTCPServerThread* t = thread_list_.DoSocket(Socket);
  if (!t) return false;
  t->Fechar(Erro, ErroDesc);
  return true;
}

uint64_t TRIRuTCPServer::SessaoDe(const TBlockSocket* Socket) {
  if (!Socket || !Socket->Owner) return 0;
  return static_cast<const TRIRuTCPServerThread*>(Socket->Owner)->Sessao();
}

// ---- thread list -----------------------------------------------------------

TRIRuTCPServerThread* TRIRuTCPThreadList::DoSocket(const TBlockSocket* s) const {
  auto it = por_socket_.find(s);
  return it == por_socket_.end() ? nullptr : it->second;
}

void TRIRuTCPThreadList::Incluir(TRIRuTCPServerThread* t) {
  items_.push_back(t);
  por_socket_[t->Socket()] = t;
}

void TRIRuTCPThreadList::Retirar(TRIRuTCPServerThread* t) {
  auto it = std::find(items_.begin(), items_.end(), t);
  if (it == items_.end()) return;
  items_.erase(it);
  por_socket_.erase(t->Socket());
}

void TRIRuTCPServer::SetAtivo(bool value) {
  if (value)
    Ativar();
  else
    Desativar();
}

void TRIRuTCPServer::Ativar() {
  if (Ativo()) return;
  // Each connection holds two descriptors (its socket and its wake-up):
  // make room for the connection cap within the hard limit.
  if (rlimit r{}; ::getrlimit(RLIMIT_NOFILE, &r) == 0) {
    rlim_t quer = static_cast<rlim_t>(std::max(MaxConexoes(), 0)) * 2 + 256;
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < quer) {
      r.rlim_cur = r.rlim_max == RLIM_INFINITY ? quer : std::min(quer, r.rlim_max);
      ::setrlimit(RLIMIT_NOFILE, &r);
    }
  }
  TBlockSocket& s = *daemon_->Socket();
  s.CloseSocket();
  s.SetLinger(true, 10);
  s.Bind(IP(), Port());
  if (s.LastError() == 0) s.Listen();
  if (s.LastError() != 0) {
    int e = s.LastError();
    std::string desc = s.LastErrorDesc();
    Desativar();
    throw Exception("Erro: " + std::to_string(e) + " - " + desc +
                    "\r\nNão foi possível criar serviço na porta: " + Port());
  }
  // A client that gives up between the readiness wait and the accept must not
  // block the listening thread.
  int h = s.Handle();
  ::fcntl(h, F_SETFL, ::fcntl(h, F_GETFL) | O_NONBLOCK);
  daemon_->SetEnabled(true);
}

void TRIRuTCPServer::Desativar() {
  if (!Ativo()) return;
  std::exception_ptr first_error;
  bool notify = OnDesConecta && !destroying_.load();
  {
    // Disabled under the list lock: a connection thread that sees the server
    // disabled waits for this lock and then finds itself terminated (-1).
    auto l = thread_list_.Lock();
    daemon_->SetEnabled(false);
    for (size_t i = l->size(); i-- > 0;) {
      TRIRuTCPServerThread* t = (*l)[i];
      if (notify) {
        try {
          OnDesConecta(t->Socket(), DISCONNECT_NO_SERVER, kDesativar);
        } catch (...) {
          if (!first_error) first_error = std::current_exception();
        }
      }
      t->Terminate();
    }
    l->clear();
  }
  if (notify) {
    try {
      OnDesConecta(nullptr, DISCONNECT_DEACTIVATED, kDesativar);
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
  }
  if (first_error) std::rethrow_exception(first_error);
}

void TRIRuTCPServer::EnviarString(const Bytes& AString, int NumConexao) {
  if (!Ativo()) throw Exception("Componente RIRuTCPServer não está ATIVO");
  auto l = thread_list_.Lock();
  if (NumConexao < 0) {
    for (TRIRuTCPServerThread* t : *l) t->Enviar(AString);
    return;
  }
  if (static_cast<size_t>(NumConexao) >= l->size())
    throw Exception("Numero de conexão inexistente: " + std::to_string(NumConexao));
  (*l)[static_cast<size_t>(NumConexao)]->Enviar(AString);
}

void TRIRuTCPServer::Terminar(int NumConexao) {
  auto l = thread_list_.Lock();
  if (NumConexao >= 0 && static_cast<size_t>(NumConexao) >= l->size())
    throw Exception("Numero de conexão inexistente: " + std::to_string(NumConexao));
  for (size_t i = 0; i < l->size(); ++i) {
    if (NumConexao >= 0 && i != static_cast<size_t>(NumConexao)) continue;
    TRIRuTCPServerThread* t = (*l)[i];
    t->Socket()->CloseSocket();
    t->Terminate();
  }
}

}  // namespace zevo
