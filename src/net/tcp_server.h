#pragma once
// TRIRuTCPServer: listens on one TCP port, runs one thread per client and hands
// what each client sends to its owner through three events.
//
// Threads. Properties, Ativar, Desativar, EnviarString, EnviarPara, Terminar
// and the destructor belong to the main thread. A listening thread (the
// daemon) accepts clients; each client gets a connection thread that reads
// packet by packet or up to StrTerminador. With UsaSynchronize (the default)
// every event runs on the main thread through zevo::Synchronize while the
// connection thread waits; otherwise the events run on the connection threads.
// Set the events before Ativar and do not change them while connections are
// alive.
//
// Sending never blocks the caller. Every connection has an output queue:
// what the system does not take at once waits there and the connection thread
// writes it as the client reads. A connection whose pending output passes
// MaxSaidaPendente bytes, or whose client takes nothing of it for
// TempoSemEnvio ms, is closed and reported through OnDesConecta like any other
// end (Erro 10055 and 10060, with a description that says why).
//
// Events. OnConecta(socket, Enviar) once per client before any read;
// OnRecebeDados(socket, Recebido, Enviar) per successful read; a non-empty
// Enviar is queued for sending at once. OnDesConecta(socket, Erro, ErroDesc)
// when a connection ends: a socket error number (10054 the client closed,
// 10060 a terminator read timed out or a dead peer found by keep-alive, 10040
// a terminator read gathered more than 64 KiB without the terminator) or -1
// terminated, -2 socket closed, -3 server deactivated, -4 server being
// destroyed, -5 (Desativar's notice for each live connection), -6
// (Desativar's closing notice, socket nullptr). An exception escaping
// OnConecta or OnRecebeDados ends that connection with Erro 0.
// OnRecusaConexao(IP, Motivo) tells of a client refused at accept (address
// not allowed, connection cap reached, no thread could be started) and of
// failing accepts; it is posted to the main thread (UsaSynchronize) or runs on
// the listening thread, and never delays accepting. OnAviso(IP, Texto) tells,
// the same way, of a connection read at its fair share (below).
//
// Sessions. Every accepted connection gets a session number at accept, unique
// for the life of the process and never reused (SessaoDe(socket) reads it in
// any event), so an owner can tell a client's new connection from its old one
// even when both come from one address.
//
// Fair share. A client that sends more than LeituraMaxBytesPorSegundo (a
// token bucket holding two seconds' worth) is read only as fast as that: its
// thread stops reading until the bucket refills, so the kernel's flow control
// slows the sender and its hand-overs cannot crowd out the other clients'.
// Told once per connection through OnAviso.
//
// Accepted sockets use TCP keep-alive (KeepAliveOcioso, KeepAliveIntervalo,
// KeepAliveSondas), so a peer that vanished without closing ends its
// connection with its disconnect event.
//
// Ownership and shutdown. The server owns every connection thread and its
// object from accept until the thread has ended and been joined: a thread's
// last act is to post "join me" to the main loop, which joins and frees it
// (the listening thread also joins ended ones at each accept). The destructor
// raises no events, stops every connection thread and joins all of them
// (serving main-thread hand-overs meanwhile, woken by each thread's end), so
// no thread touches a freed server. Do not destroy the server from inside one
// of its own events.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/block_socket.h"
#include "runtime/manual_event.h"
#include "runtime/mutex.h"
#include "runtime/vida.h"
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
using TRIRuTCPServerRecusa = std::function<void(const std::string& IP, const std::string& Motivo)>;

// A live connection as plain values (safe to keep after the list is unlocked).
struct TRIRuTCPConexaoInfo {
  TBlockSocket* Socket = nullptr;  // identity only: do not use after unlocking
  uint64_t Sessao = 0;
  std::string IP;
  int Porta = 0;
  std::chrono::system_clock::time_point ConectadoEm{};
  std::chrono::system_clock::time_point UltimaAtividade{};
  size_t SaidaPendente = 0;
};

// A list of IPv4 addresses and subnets ("10.0.0.7", "192.168.1.0/24"),
// separated by commas, semicolons or blanks. Empty allows everyone.
class TRIRuListaEnderecos {
 public:
  // Raises zevo::Exception "Endereço inválido na lista de permitidos: <item>".
  void Definir(const std::string& texto);
  const std::string& Texto() const { return texto_; }
  bool Vazia() const { return redes_.empty(); }
  bool Permite(const std::string& ip) const;

 private:
  struct Rede {
    uint32_t endereco;
    uint32_t mascara;
  };
  std::string texto_;
  std::vector<Rede> redes_;
};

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
  // The thread whose socket this is, when it is in the list (lock held).
  TRIRuTCPServerThread* DoSocket(const TBlockSocket* s) const;

 private:
  friend class TRIRuTCPServerThread;
  // With the lock held: the list and its index by socket change together.
  void Incluir(TRIRuTCPServerThread* t);
  void Retirar(TRIRuTCPServerThread* t);

  std::recursive_mutex m_;
  std::vector<TRIRuTCPServerThread*> items_;
  std::unordered_map<const TBlockSocket*, TRIRuTCPServerThread*> por_socket_;
};

// Shared by the daemon and every connection thread; outlives the server so
// that the last thread can report its end after everything else is gone.
struct TRIRuTCPThreadRegistry;

// One accepted client. Created by the daemon, runs at once; owned and joined
// by the server.
class TRIRuTCPServerThread {
 public:
  // Only the server's registry frees a connection, once its thread joined.
  ~TRIRuTCPServerThread();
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
  // Queues Data for sending without blocking: tries once at once, keeps the
  // rest for the connection thread. Past the server's MaxSaidaPendente the
  // connection is closed (10055) and false returned. Any thread.
  bool Enviar(const Bytes& Data);
  // Bytes queued and not yet taken by the system.
  size_t SaidaPendente() const;
  // The session number given at accept (from 1; never reused).
  uint64_t Sessao() const { return sessao_; }
  // The client's address and port, taken when the connection started.
  const std::string& IP() const { return ip_; }
  int Porta() const { return porta_; }
  std::chrono::system_clock::time_point ConectadoEm() const { return conectado_em_; }
  // Last read or accepted send.
  std::chrono::system_clock::time_point UltimaAtividade() const;

 private:
  friend class TRIRuTCPServerDaemon;
  friend class TRIRuTCPServer;
  TRIRuTCPServerThread(TRIRuTCPServerDaemon* daemon, int handle,
                       std::shared_ptr<TRIRuTCPThreadRegistry> registry);
  static void Start(TRIRuTCPServerThread* self);
  void Execute();
  void CallOnConecta();
  void CallOnRecebeDados();
  void CallOnDesConecta(const std::string& desc);
  // Runs fn on the main thread (UsaSynchronize) or here.
  void Call(const std::function<void()>& fn);
  // Writes what the system takes of the queue.
  void EscreverFila() REQUIRES(out_m_);
  // Asks the connection thread to end with this reason (kept for the event).
  void Fechar(int erro, const std::string& desc);
  void Acordar();
  void MarcarAtividade();
  // Fair share: counts n bytes read and, past the limit, holds reading.
  void ContarLeitura(size_t n);
  // Leaves the server's count of connections (once).
  void SairDaContagem();

  TRIRuTCPServerDaemon* daemon_;
  std::atomic<bool> enabled_{true};
  ManualEvent event_;
  std::unique_ptr<TBlockSocket> socket_;
  Bytes data_;
  Bytes reply_;
  int handle_;
  uint64_t sessao_;
  // Fair-share reading: bytes the client may still send now, refilled over time.
  double leitura_fichas_ = 0;
  std::chrono::steady_clock::time_point leitura_em_{};
  std::chrono::steady_clock::time_point leitura_retida_ate_{};
  bool leitura_avisada_ = false;
  std::atomic<int> erro_{0};
  std::atomic<bool> terminated_{false};
  std::shared_ptr<TRIRuTCPThreadRegistry> registry_;
  std::string ip_;
  int porta_ = 0;
  std::chrono::system_clock::time_point conectado_em_{};
  std::atomic<int64_t> atividade_ms_{0};  // system clock, ms since the epoch
  int wake_fd_ = -1;                      // eventfd that wakes the poll
  std::atomic<bool> contado_{false};      // counted in the server's connections
  // Output queue.
  mutable Mutex out_m_;
  Bytes out_ GUARDED_BY(out_m_);
  size_t out_ini_ GUARDED_BY(out_m_) = 0;
  std::chrono::steady_clock::time_point out_progresso_ GUARDED_BY(out_m_){};
  // A close asked for by another thread: its reason and description.
  std::atomic<int> fechar_erro_{0};
  std::string fechar_desc_ GUARDED_BY(out_m_);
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
  void Recusar(const std::string& ip, const std::string& motivo);
  // Posts (or runs) an OnAviso notice.
  void Avisar(const std::string& ip, const std::string& texto);
  // Posts (or runs) one of the server's notice events.
  void Notificar(TRIRuTCPServerRecusa TRIRuTCPServer::*evento, const std::string& ip,
                 const std::string& texto);
  // Starts a connection thread for an accepted descriptor or refuses it.
  void Aceitar(int handle);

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
  // Pending output that closes a connection (bytes, default 256 KiB).
  size_t MaxSaidaPendente() const { return max_saida_.load(); }
  void SetMaxSaidaPendente(size_t value) { max_saida_.store(value); }
  // A connection whose client takes none of its pending output for this long
  // (ms, default 30000) is closed.
  int TempoSemEnvio() const { return tempo_sem_envio_.load(); }
  void SetTempoSemEnvio(int value) { tempo_sem_envio_.store(value); }
  // TCP keep-alive of accepted sockets, seconds (defaults 20, 5 and 3 probes);
  // an idle time of 0 turns it off. Apply to connections accepted afterwards.
  int KeepAliveOcioso() const { return ka_ocioso_.load(); }
  void SetKeepAliveOcioso(int s) { ka_ocioso_.store(s); }
  int KeepAliveIntervalo() const { return ka_intervalo_.load(); }
  void SetKeepAliveIntervalo(int s) { ka_intervalo_.store(s); }
  int KeepAliveSondas() const { return ka_sondas_.load(); }
  void SetKeepAliveSondas(int n) { ka_sondas_.store(n); }
  // Most live connections at once (default 1000; 0 or less means no cap):
  // clients beyond it are closed at accept.
  int MaxConexoes() const { return max_conexoes_.load(); }
  void SetMaxConexoes(int value) { max_conexoes_.store(value); }
  // Addresses and subnets allowed to connect (TRIRuListaEnderecos); empty
  // allows everyone. Raises on a malformed item (the list is then unchanged).
  std::string Permitidos() const;
  void SetPermitidos(const std::string& value);
  // Fair share of reading per connection, bytes per second (default 4096,
  // far above a keypad or a 9600-baud scale behind a terminal); 0 or less
  // reads without limit.
  int LeituraMaxBytesPorSegundo() const { return leitura_max_.load(); }
  void SetLeituraMaxBytesPorSegundo(int value) { leitura_max_.store(value); }
  // Run the events on the main thread (default true).
  bool UsaSynchronize() const { return usa_synchronize_.load(); }
  void SetUsaSynchronize(bool value) { usa_synchronize_.store(value); }
  bool Ativo() const;
  void SetAtivo(bool value);

  TRIRuTCPThreadList& ThreadList() { return thread_list_; }
  // The live connections as plain values, in order of registration.
  std::vector<TRIRuTCPConexaoInfo> Conexoes();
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
  // Queues AString on the live connection of that socket; false when the
  // socket has no live connection or its queue overflowed.
  bool EnviarPara(TBlockSocket* Socket, const Bytes& AString);
  // Closes the connection at that position (all when negative) and asks its
  // thread to end.
  void Terminar(int NumConexao);
  // Ends the live connection of that socket with this reason: its disconnect
  // event carries Erro and ErroDesc. False when it has no live connection.
  bool Encerrar(TBlockSocket* Socket, int Erro, const std::string& ErroDesc);
  // The session number of an event's socket (0 for none). Valid while the
  // socket is, as in any event.
  static uint64_t SessaoDe(const TBlockSocket* Socket);

  TRIRuTCPServerConecta OnConecta;
  TRIRuTCPServerRecive OnRecebeDados;
  TRIRuTCPServerDesConecta OnDesConecta;
  TRIRuTCPServerRecusa OnRecusaConexao;
  TRIRuTCPServerRecusa OnAviso;

  // Fault injection for tests: every connection thread fails to start.
  void SetFalharInicioDeThreads(bool value) { falhar_thread_.store(value); }

 private:
  friend class TRIRuTCPServerThread;
  friend class TRIRuTCPServerDaemon;
  void CheckInactive() const;
  bool PermiteEndereco(const std::string& ip) const;

  // Expires with the server: refusal notices posted to the main thread check it.
  Vida vida_;
  std::atomic<bool> falhar_thread_{false};
  // Connections counted against MaxConexoes: from accept until they leave
  // the thread list.
  std::atomic<int> conexoes_{0};

  mutable Mutex props_m_;
  std::string ip_ GUARDED_BY(props_m_) = "0.0.0.0";
  std::string port_ GUARDED_BY(props_m_) = "0";
  std::string terminador_ GUARDED_BY(props_m_);
  Bytes str_terminador_ GUARDED_BY(props_m_);
  std::atomic<int> time_out_{5000};
  std::atomic<int> wait_interval_{200};
  std::atomic<bool> usa_synchronize_{true};
  std::atomic<bool> destroying_{false};
  std::atomic<size_t> max_saida_{256 * 1024};
  std::atomic<int> tempo_sem_envio_{30000};
  std::atomic<int> ka_ocioso_{20};
  std::atomic<int> ka_intervalo_{5};
  std::atomic<int> ka_sondas_{3};
  std::atomic<int> max_conexoes_{1000};
  std::atomic<int> leitura_max_{4096};
  TRIRuListaEnderecos permitidos_ GUARDED_BY(props_m_);
  TRIRuTCPThreadList thread_list_;
  std::unique_ptr<TRIRuTCPServerDaemon> daemon_;
};

}  // namespace zevo
