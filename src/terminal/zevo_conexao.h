#pragma once
// One record per connected terminal: its command queue, the last command sent
// and its answer, the receive buffer and four timers that drive it.
//
// Threads. Everything here runs on the main thread: the timers run on the
// main loop's own delayed posts (no thread per timer), and a tick armed
// before a timer was re-armed or stopped does nothing. A record may be freed
// from inside one of its own timer handlers (an application handler that ends
// up dropping the terminal); the handlers notice it and touch nothing
// afterwards. An exception from the sending path or from an application
// handler is logged and the queue and the remaining answers go on.
//
// Queue. Commands leave one run at a time, 10 ms after the queue is started;
// consecutive commands that await nothing leave back to back, a command that
// awaits an answer stops the run until its answer or its time-out. After a
// command with a negative time-out the next one is held until that many ms
// after it was sent (the hold does not block the main thread).
//
// Input. Received bytes settle for WaitInterval ms, then the driver cuts them
// into answers. The buffer holds at most kMaxBuffer bytes; when more arrives
// the oldest bytes are dropped (the newest are kept, so a terminator that
// arrives later still completes an answer), logged once per overflow.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "runtime/main_loop_timer.h"
#include "terminal/drivers/zevo_class.h"
#include "util/date_time.h"

namespace zevo {

class TRIRuBAL;
class TRIRuZEvo;
class TRIRuZEvoConexoes;

// The last command sent to a terminal and its answer.
class TRIRuZEvoComandoEnviado {
 public:
  Bytes Comando;
  TimePoint EnviadoEm{};  // the zero date after Clear
  int TimeOut = 0;
  int Tag = 0;
  Bytes Resposta;
  TimePoint RespostaEm{};
  Bytes RespostaTratada;
  double PesoLido = 0;

  void Clear() { *this = TRIRuZEvoComandoEnviado(); }
};

class TRIRuZEvoConexao {
 public:
  static constexpr size_t kMaxBuffer = 64 * 1024;

  TRIRuZEvoConexao(TRIRuZEvoConexoes* aOwner, const std::string& AIP);
  ~TRIRuZEvoConexao();
  TRIRuZEvoConexao(const TRIRuZEvoConexao&) = delete;
  TRIRuZEvoConexao& operator=(const TRIRuZEvoConexao&) = delete;

  // Starts sending when nothing is awaited and the queue has work; otherwise
  // arms the keep-alive.
  void LigarFilaDeComandos();
  void AdicionarBufferResposta(const Bytes& ABuffer);
  void VerificarOnLine();
  // Weight request to the scale on the terminal's serial port aSerial
  // (zevo_peso.cpp); the scale's request is queued, nothing is awaited here.
  void SolicitarPeso(int aSerial);
  // The connection's own scale, made on first use with the model of the
  // server's Balanca on the hook device ("DLL").
  TRIRuBAL& GetRIRuBALConexao();
  // The scale's request bytes, wrapped by the driver for fSerialBalanca and
  // marked as a weight request (Tag 1, the server's TimeOut).
  void DoHookEnviaStringSerial(const Bytes& cmd);
  int SerialBalanca() const { return fSerialBalanca; }
  // Stops the record for good: timers off, later timer calls do nothing.
  void Desativar();
  void Clear();

  bool Conectado() const { return fConectado; }
  const std::string& IP() const { return fIP; }
  TRIRuZEvoComandos& Comandos() { return fComandos; }
  bool EsperandoResposta() const;
  const Bytes& Buffer() const { return fBuffer; }
  TRIRuZEvoComandoEnviado& UltimoComando() { return fUltimoComando; }
  bool Desativado() const { return fDesativado; }
  // For tests and diagnostics: whether the queue and keep-alive timers run.
  bool FilaLigada() const;
  bool KeepAliveLigado() const;
  // When the oldest bytes now in the receive buffer arrived (echo latency).
  std::chrono::steady_clock::time_point ChegouEm() const { return fChegouEm; }

 private:
  using SteadyClock = std::chrono::steady_clock;

  TRIRuZEvo& ZEvo() const;
  void LigarKeepAlive();
  void LigarEsperaDeResposta();
  void OnProcessarComandoDaFila(TRIRuMainLoopTimer*);
  void OnTimeOutResposta(TRIRuMainLoopTimer*);
  void OnBufferWaitDone(TRIRuMainLoopTimer*);
  void OnKeepAlive(TRIRuMainLoopTimer*);
  void OnErroTimer(const std::string& msg);
  // Where weight answers are taken off before data delivery. Returns true
  // when the answer was consumed as a weight.
  bool TratarRespostaPeso();
  // Where a time-out of a weight request is delivered.
  void TratarTimeOutPeso();
  int RestanteRetencaoMs() const;

  TRIRuZEvoComandos fComandos;
  TRIRuZEvoComandoEnviado fUltimoComando;
  Bytes fBuffer;
  std::unique_ptr<TRIRuMainLoopTimer> fTimerTimeOut;
  std::unique_ptr<TRIRuMainLoopTimer> fTimerFilaComandos;
  std::unique_ptr<TRIRuMainLoopTimer> fTimerWaitBuffer;
  std::unique_ptr<TRIRuMainLoopTimer> fTimerKeepAlive;
  bool fConectado = true;
  bool fDesativado = false;
  std::string fIP;
  int fSerialBalanca = 0;
  std::unique_ptr<TRIRuBAL> fRIRuBAL;
  TRIRuZEvoConexoes* fConexoes;
  // The next command may not leave before this moment.
  SteadyClock::time_point fRetidoAte{};
  bool fBufferEstourado = false;
  SteadyClock::time_point fChegouEm{};
  // Expires when the record is freed; handlers check it after calling out.
  std::shared_ptr<int> fVivo = std::make_shared<int>(0);
};

// The connection records, keyed by address; the list owns them.
class TRIRuZEvoConexoes {
 public:
  explicit TRIRuZEvoConexoes(TRIRuZEvo* aOwner) : fOwner(aOwner) {}
  ~TRIRuZEvoConexoes();
  TRIRuZEvoConexoes(const TRIRuZEvoConexoes&) = delete;
  TRIRuZEvoConexoes& operator=(const TRIRuZEvoConexoes&) = delete;

  // Throws "Conexão com: <IP> já existe" when the address has a record.
  TRIRuZEvoConexao* New(const std::string& AIP);
  // Deactivates the record of AIP, if any, and takes it out of the list. It
  // is freed from the main loop right after the current event, so that a
  // caller inside one of the record's own handlers (a disconnect handler, a
  // timer handler) never finds it freed under its feet.
  void Remove(const std::string& AIP);
  // Exact match; an empty address gives none.
  TRIRuZEvoConexao* GetConexao(const std::string& aIP) const;
  int Count() const { return static_cast<int>(fItens.size()); }
  TRIRuZEvoConexao* Objects(int i) const { return fItens.at(static_cast<size_t>(i)).get(); }
  void Clear();
  TRIRuZEvo* Owner() const { return fOwner; }

 private:
  void LiberarDescartados();

  TRIRuZEvo* fOwner;
  std::vector<std::unique_ptr<TRIRuZEvoConexao>> fItens;
  // Removed records waiting to be freed.
  std::vector<std::unique_ptr<TRIRuZEvoConexao>> fDescartados;
  bool fLiberacaoAgendada = false;
  std::shared_ptr<int> fVivo = std::make_shared<int>(0);
};

}  // namespace zevo
