#include "net/tcp_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <set>

#include "runtime/exception.h"
#include "runtime/main_thread.h"
#include "util/riru_util.h"

namespace zevo {

struct TRIRuTCPThreadRegistry {
  std::mutex m;
  std::set<TRIRuTCPServerThread*> live;
};

namespace {
const char* const kDesativar = "TRIRuTCPServer.Desativar";
}

// ---- connection thread -----------------------------------------------------

TRIRuTCPServerThread::TRIRuTCPServerThread(TRIRuTCPServerDaemon* daemon, int handle,
                                           std::shared_ptr<TRIRuTCPThreadRegistry> registry)
    : daemon_(daemon), handle_(handle), registry_(std::move(registry)) {}

TRIRuTCPServerThread::~TRIRuTCPServerThread() = default;

bool TRIRuTCPServerThread::Active() const {
  return !terminated_.load() && socket_ && socket_->LastError() == 0;
}

void TRIRuTCPServerThread::Terminate() {
  terminated_.store(true);
  event_.Set();
}

void TRIRuTCPServerThread::SetEnabled(bool value) {
  enabled_.store(value);
  event_.Set();
}

void TRIRuTCPServerThread::Start(TRIRuTCPServerThread* self) {
  try {
    self->Execute();
  } catch (...) {
    // Execute handles its own failures; nothing may escape a thread.
  }
  std::shared_ptr<TRIRuTCPThreadRegistry> reg = self->registry_;
  {
    std::lock_guard g(reg->m);
    reg->live.erase(self);
  }
  delete self;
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
    l->push_back(this);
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

void TRIRuTCPServerThread::CallOnDesConecta() {
  TRIRuTCPServer* server = daemon_->Server();
  {
    auto l = server->ThreadList().Lock();
    auto it = std::find(l->begin(), l->end(), this);
    if (it != l->end()) l->erase(it);
  }
  if (server->OnDesConecta && !server->destroying_.load()) {
    int erro = erro_.load();
    server->OnDesConecta(socket_.get(), erro, TBlockSocket::GetErrorDesc(erro));
  }
}

void TRIRuTCPServerThread::Execute() {
  TRIRuTCPServer* server = daemon_->Server();
  reply_.clear();
  erro_.store(0);
  socket_ = std::make_unique<TBlockSocket>();
  socket_->Socket(handle_);
  socket_->Owner = this;
  try {
    Call([this] { CallOnConecta(); });
    if (!reply_.empty()) {
      socket_->SendString(reply_);
      reply_.clear();
      erro_.store(socket_->LastError());
    }
    while (erro_.load() == 0) {
      event_.Reset();
      if (terminated_.load()) {
        erro_.store(-1);
      } else if (socket_->Handle() == TBlockSocket::INVALID_SOCKET) {
        erro_.store(-2);
      } else if (!daemon_->Enabled()) {
        // Desativar disables the server and terminates its connections under
        // the list lock; wait for it to finish before telling which it was.
        { auto l = server->ThreadList().Lock(); }
        erro_.store(terminated_.load() ? -1 : -3);
      } else if (daemon_->Terminated()) {
        erro_.store(-4);
      }
      if (erro_.load() != 0) break;
      if (!enabled_.load()) {
        event_.Wait(-1);
        continue;
      }
      if (!socket_->CanRead(server->WaitInterval())) continue;
      if (!terminated_.load()) {
        Bytes term = server->StrTerminador();
        int timeout = server->TimeOut();
        data_ =
            term.empty() ? socket_->RecvPacket(timeout) : socket_->RecvTerminated(timeout, term);
        erro_.store(socket_->LastError());
        if (erro_.load() != 0) break;
        if (server->OnRecebeDados) Call([this] { CallOnRecebeDados(); });
      }
      if (!terminated_.load() && !reply_.empty()) {
        socket_->SendString(reply_);
        reply_.clear();
        erro_.store(socket_->LastError());
      }
    }
  } catch (...) {
    // An exception from a handler (or a failed hand-over) ends the connection
    // with the reason it had, normally 0.
  }
  terminated_.store(true);
  if (!daemon_->Terminated()) {
    try {
      Call([this] { CallOnDesConecta(); });
    } catch (...) {
    }
  }
  // Whatever happened above, leave the list before the socket goes away.
  {
    auto l = server->ThreadList().Lock();
    auto it = std::find(l->begin(), l->end(), this);
    if (it != l->end()) l->erase(it);
  }
  socket_->CloseSocket();
  socket_.reset();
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

void TRIRuTCPServerDaemon::Execute() {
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
        // A failed accept (the client gave up, the socket closed meanwhile)
        // starts no connection thread.
        if (handle != TBlockSocket::INVALID_SOCKET) {
          if (terminated_.load()) {
            ::close(handle);
            continue;
          }
          auto* t = new TRIRuTCPServerThread(this, handle, registry_);
          {
            std::lock_guard g(registry_->m);
            registry_->live.insert(t);
          }
          std::thread(&TRIRuTCPServerThread::Start, t).detach();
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
  destroying_.store(true);  // no disconnect events from here on
  try {
    Desativar();
  } catch (...) {
  }
  daemon_->Stop();  // no new clients; connection threads end without events
  std::shared_ptr<TRIRuTCPThreadRegistry> reg = daemon_->registry_;
  for (;;) {
    {
      std::lock_guard g(reg->m);
      if (reg->live.empty()) break;
      for (TRIRuTCPServerThread* t : reg->live) t->Terminate();
    }
    // A connection thread may be waiting for the main thread to run one of its
    // events: keep serving them while we wait.
    if (IsMainThread())
      ProcessMessages(2);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  daemon_.reset();
}

void TRIRuTCPServer::CheckInactive() const {
  if (Ativo()) throw Exception("Não é possível modificar as propriedades com o componente Ativo");
}

std::string TRIRuTCPServer::IP() const {
  std::lock_guard g(props_m_);
  return ip_;
}

void TRIRuTCPServer::SetIP(const std::string& value) {
  CheckInactive();
  std::lock_guard g(props_m_);
  ip_ = value;
}

std::string TRIRuTCPServer::Port() const {
  std::lock_guard g(props_m_);
  return port_;
}

void TRIRuTCPServer::SetPort(const std::string& value) {
  if (Port() == value) return;
  CheckInactive();
  std::lock_guard g(props_m_);
  port_ = value;
}

void TRIRuTCPServer::SetWaitInterval(int value) {
  if (value == wait_interval_.load()) return;
  wait_interval_.store(std::clamp(value, 10, 5000));
}

std::string TRIRuTCPServer::Terminador() const {
  std::lock_guard g(props_m_);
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
  std::lock_guard g(props_m_);
  terminador_ = text;
  str_terminador_ = bytes;
}

Bytes TRIRuTCPServer::StrTerminador() const {
  std::lock_guard g(props_m_);
  return str_terminador_;
}

bool TRIRuTCPServer::Ativo() const { return daemon_->Enabled(); }

void TRIRuTCPServer::SetAtivo(bool value) {
  if (value)
    Ativar();
  else
    Desativar();
}

void TRIRuTCPServer::Ativar() {
  if (Ativo()) return;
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
          OnDesConecta(t->Socket(), -5, kDesativar);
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
      OnDesConecta(nullptr, -6, kDesativar);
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
    for (TRIRuTCPServerThread* t : *l) t->Socket()->SendString(AString);
    return;
  }
  if (static_cast<size_t>(NumConexao) >= l->size())
    throw Exception("Numero de conexão inexistente: " + std::to_string(NumConexao));
  (*l)[static_cast<size_t>(NumConexao)]->Socket()->SendString(AString);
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
