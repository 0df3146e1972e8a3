#pragma once
// TRIRuTCPServer: listens on one TCP port, runs one thread per client and hands
// what each client sends to its owner through three events.
//
// Threads. Properties, Ativar, Desativar, EnviarString, Terminar and the
// destructor belong to the main thread. A listening thread (the daemon) accepts
// clients; each client gets a connection thread that reads packet by packet or
// up to StrTerminador. With UsaSynchronize (the default) every event runs on
// the main thread through zevo::Synchronize while the connection thread waits;
// otherwise the events run on the connection threads. Set the events before
// Ativar and do not change them while connections are alive.
//
// Events. OnConecta(socket, Enviar) once per client before any read;
// OnRecebeDados(socket, Recebido, Enviar) per successful read; a non-empty
// Enviar is sent back at once. OnDesConecta(socket, Erro, ErroDesc) when a
// connection ends: a socket error number (10054 the client closed, 10060 a
// terminator read timed out, 10040 a terminator read gathered more than 64 KiB
// without the terminator) or -1 terminated, -2 socket closed, -3 server
// deactivated, -4 server being destroyed, -5 (Desativar's notice for each live
// connection), -6 (Desativar's closing notice, socket nullptr). An exception
// escaping OnConecta or OnRecebeDados ends that connection with Erro 0.
//
// Ownership and shutdown. Connection threads free themselves when they end.
// The destructor raises no events, stops every connection thread and waits for
// all of them (serving main-thread hand-overs meanwhile), so no thread touches
// a freed server. Do not destroy the server from inside one of its own events.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/block_socket.h"
#include "runtime/manual_event.h"
#include "util/bytes.h"

namespace zevo {

class TRIRuTCPServer;
class TRIRuTCPServerDaemon;
class TRIRuTCPServerThread;

using TRIRuTCPServerConecta = std::function<void(TBlockSocket* TCPBlockSocket, Bytes& Enviar)>;
using TRIRuTCPServerRecive =
    std::function<void(TBlockSocket* TCPBlockSocket, const Bytes& Recebido, Bytes& Enviar)>;
using TRIRuTCPServerDesConecta =
    std::function<void(TBlockSocket* TCPBlockSocket, int Erro, const std::string& ErroDesc)>;

// The live connection threads in order of registration, behind one re-entrant
// lock. Items stay valid while the list is locked.
class TRIRuTCPThreadList {
 public:
  std::vector<TRIRuTCPServerThread*>& LockList() {
    m_.lock();
    return items_;
  }
  void UnlockList() { m_.unlock(); }
  // RAII form: auto l = server.ThreadList().Lock(); for (auto* t : *l) ...
  class Locked {
   public:
    explicit Locked(TRIRuTCPThreadList& l) : l_(l), g_(l.m_) {}
    std::vector<TRIRuTCPServerThread*>& operator*() { return l_.items_; }
    std::vector<TRIRuTCPServerThread*>* operator->() { return &l_.items_; }

   private:
    TRIRuTCPThreadList& l_;
    std::lock_guard<std::recursive_mutex> g_;
  };
  Locked Lock() { return Locked(*this); }
  int Count() {
    std::lock_guard g(m_);
    return static_cast<int>(items_.size());
  }

 private:
  std::recursive_mutex m_;
  std::vector<TRIRuTCPServerThread*> items_;
};

// Shared by the daemon and every connection thread; outlives the server so
// that the last thread can report its end after everything else is gone.
struct TRIRuTCPThreadRegistry;

// One accepted client. Created by the daemon, runs at once, frees itself.
class TRIRuTCPServerThread {
 public:
  // The client's socket (valid while the thread is in ThreadList).
  TBlockSocket* Socket() const { return socket_.get(); }
  TRIRuTCPServerDaemon* Daemon() const { return daemon_; }
  // Not terminated and its socket's last error is 0.
  bool Active() const;
  bool Terminated() const { return terminated_.load(); }
  // Asks the thread to end (it notices within WaitInterval). Any thread.
  void Terminate();
  // A disabled thread waits idle without reading until enabled again.
  bool Enabled() const { return enabled_.load(); }
  void SetEnabled(bool value);
  // The reason the thread ended; 0 while it runs.
  int Erro() const { return erro_.load(); }

 private:
  friend class TRIRuTCPServerDaemon;
  TRIRuTCPServerThread(TRIRuTCPServerDaemon* daemon, int handle,
                       std::shared_ptr<TRIRuTCPThreadRegistry> registry);
  ~TRIRuTCPServerThread();
  static void Start(TRIRuTCPServerThread* self);
  void Execute();
  void CallOnConecta();
  void CallOnRecebeDados();
  void CallOnDesConecta();
  // Runs fn on the main thread (UsaSynchronize) or here.
  void Call(const std::function<void()>& fn);

  TRIRuTCPServerDaemon* daemon_;
  std::atomic<bool> enabled_{true};
  ManualEvent event_;
  std::unique_ptr<TBlockSocket> socket_;
  Bytes data_;
  Bytes reply_;
  int handle_;
  std::atomic<int> erro_{0};
  std::atomic<bool> terminated_{false};
  std::shared_ptr<TRIRuTCPThreadRegistry> registry_;
};

// The listening thread: one per server, alive for the server's whole life,
// idle while disabled.
class TRIRuTCPServerDaemon {
 public:
  bool Enabled() const { return enabled_.load(); }
  // Disabling closes the listening socket; either way the thread wakes up.
  void SetEnabled(bool value);
  bool Terminated() const { return terminated_.load(); }
  TBlockSocket* Socket() { return &socket_; }
  TRIRuTCPServer* Server() const { return server_; }
  ~TRIRuTCPServerDaemon();  // stops and joins the listening thread (server only)

 private:
  friend class TRIRuTCPServer;
  friend class TRIRuTCPServerThread;
  explicit TRIRuTCPServerDaemon(TRIRuTCPServer* server);
  void Execute();
  void Stop();  // ends and joins the thread

  TRIRuTCPServer* server_;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> terminated_{false};  // asked to end
  ManualEvent event_;
  TBlockSocket socket_;
  std::shared_ptr<TRIRuTCPThreadRegistry> registry_;
  std::thread thread_;
};

class TRIRuTCPServer {
 public:
  TRIRuTCPServer();
  ~TRIRuTCPServer();
  TRIRuTCPServer(const TRIRuTCPServer&) = delete;
  TRIRuTCPServer& operator=(const TRIRuTCPServer&) = delete;

  // Local address to bind; "0.0.0.0" is every interface. Only while inactive.
  std::string IP() const;
  void SetIP(const std::string& value);
  // Port as text (default "0"). Only while inactive (an equal value is fine).
  std::string Port() const;
  void SetPort(const std::string& value);
  // Time-out of every read, ms (default 5000).
  int TimeOut() const { return time_out_.load(); }
  void SetTimeOut(int value) { time_out_.store(value); }
  // Poll period of every thread, ms, clamped to 10..5000 (default 200).
  int WaitInterval() const { return wait_interval_.load(); }
  void SetWaitInterval(int value);
  // Terminator in the #nn notation; empty means packet mode. Only while
  // inactive (an equal value is fine). Raw characters that do not decode
  // (such as a lone CR) become the terminator and read back in the notation.
  std::string Terminador() const;
  void SetTerminador(const std::string& value);
  Bytes StrTerminador() const;
  // Run the events on the main thread (default true).
  bool UsaSynchronize() const { return usa_synchronize_.load(); }
  void SetUsaSynchronize(bool value) { usa_synchronize_.store(value); }
  bool Ativo() const;
  void SetAtivo(bool value);

  TRIRuTCPThreadList& ThreadList() { return thread_list_; }
  TRIRuTCPServerDaemon* RIRuTCPServerDaemon() const { return daemon_.get(); }
  TBlockSocket* TCPBlockSocket() const { return daemon_->Socket(); }

  // Binds and listens; raises zevo::Exception with "Erro: <n> - <desc>\r\n
  // Não foi possível criar serviço na porta: <port>" on failure.
  void Ativar();
  // Stops listening and asks every connection to end (does not wait).
  void Desativar();
  // Sends to the connection at position NumConexao of ThreadList, or to all
  // when negative. Raises when inactive or the position does not exist.
  void EnviarString(const Bytes& AString, int NumConexao);
  // Closes the connection at that position (all when negative) and asks its
  // thread to end.
  void Terminar(int NumConexao);

  TRIRuTCPServerConecta OnConecta;
  TRIRuTCPServerRecive OnRecebeDados;
  TRIRuTCPServerDesConecta OnDesConecta;

 private:
  friend class TRIRuTCPServerThread;
  void CheckInactive() const;

  mutable std::mutex props_m_;
  std::string ip_ = "0.0.0.0";
  std::string port_ = "0";
  std::string terminador_;
  Bytes str_terminador_;
  std::atomic<int> time_out_{5000};
  std::atomic<int> wait_interval_{200};
  std::atomic<bool> usa_synchronize_{true};
  std::atomic<bool> destroying_{false};
  TRIRuTCPThreadList thread_list_;
  std::unique_ptr<TRIRuTCPServerDaemon> daemon_;
};

}  // namespace zevo
