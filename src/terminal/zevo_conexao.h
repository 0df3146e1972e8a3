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
// by what the record awaits (Aguardando):
//   - nothing, or a command's acknowledgement: answers by the driver's
//     framing; an answer that holds several Enter-terminated answers is
//     delivered answer by answer (SepararRespostas), and a frame still
//     without its end after a whole quiet time is delivered as it is;
//   - a weight: the scale's bytes are gathered until the model's end of
//     answer (the terminator TerminadorBalancaAsc, a line's end, or a quiet
//     scale) or the time-out (a partial answer then gives -9, and its rest,
//     if it comes within kTempoResto, is dropped); answers the protocol
//     knows to be keys (ClassificarResposta) still go as keys;
//   - the on-line reply: the next answer.
// An answer the protocol knows to be a scale's that arrives when nothing or
// only an acknowledgement is awaited (late, or sent on its own) is gathered
// the same way and delivered as a weight, never as keys.
// The buffer holds at most kMaxBuffer bytes; when more arrives the oldest
// bytes are dropped (the newest are kept, so a terminator that arrives later
// still completes an answer), logged once per overflow. Whatever is dropped
// is logged.
//
// Session. A record belongs to one TCP session (Sessao, the number the TCP
// server gave the connection at accept); the list finds records by address
// and by session. A record made without a session (New) has number 0.
//
// Bounds. The command queue holds at most kMaxComandos commands: a terminal
// that makes it grow past that (it acknowledges nothing, say) is disconnected
// with a logged reason.
//
// Screen and log. The record keeps the terminal's display as the bytes sent
// to it make it (Tela: the display model of the server's protocol, fixed
// size, none for mtrNenhum) and the last lines of the communication log about
// it (Linhas, bounded; shared so the status page can copy them from its own
// threads).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/main_loop_timer.h"
#include "runtime/vida.h"
#include "terminal/drivers/zevo_class.h"
#include "terminal/linhas_recentes.h"
#include "terminal/tela_protocolos.h"
#include "util/date_time.h"
#include "util/prazo.h"

namespace zevo {

class TBlockSocket;
class TRIRuBAL;
class TRIRuZEvo;
class TRIRuZEvoConexoes;

// What a connection waits for from its terminal.
enum class TRIRuZEvoAguardando {
  Nada,      // nothing: what arrives is the terminal's data
  Resposta,  // the acknowledgement of a command
  Peso,      // the answer of the scale behind the terminal
  OnLine,    // the reply to an on-line check
};

// Cuts one answer of typed data into the answers it holds: each piece ends
// after an Enter (CR, LF or CR LF), and the reset keys (DC2, DEL) and erase
// keys (BS, ESC) are pieces of their own. Pieces joined give the input back.
std::vector<Bytes> SepararRespostas(const Bytes& aDados);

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
  static constexpr int kMaxComandos = 512;
  // The wait for a scale's answer when the terminal server's TimeOut is 0
  // (a weight request always ends, with a weight or -9).
  static constexpr int kTempoPesoPadrao = 2000;
  // The shortest quiet time before an unfinished frame is delivered as it is
  // (WaitInterval when larger).
  static constexpr int kEsperaIncompleta = 50;
  // How long after a weight time-out the rest of its answer is expected.
  static constexpr int kTempoResto = 3000;

  TRIRuZEvoConexao(TRIRuZEvoConexoes* aOwner, const std::string& AIP, uint64_t aSessao = 0,
                   TBlockSocket* aSocket = nullptr);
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
  uint64_t Sessao() const { return fSessao; }
  TBlockSocket* Socket() const { return fSocket; }
  TRIRuZEvoAguardando Aguardando() const { return fAguardando; }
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
  // The terminal's screen as the bytes sent so far make it; none without a
  // protocol.
  const tela::Terminal* Tela() const { return fTela.get(); }
  // Bytes handed to the socket for this terminal: they change its screen.
  void AnotarEnviado(const Bytes& dados);
  // The terminal's recent communication-log lines (its address's, kept
  // across sessions by the server).
  const std::shared_ptr<LinhasRecentes>& Linhas() const { return fLinhas; }
  void UsarLinhas(std::shared_ptr<LinhasRecentes> l) { fLinhas = std::move(l); }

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
  // One cut answer, by what is awaited. False when the record went away.
  // daBalanca: bytes the framing could not cut while a weight is awaited
  // (a scale's answer passed on raw), which are the scale's.
  bool TratarResposta(const Bytes& resposta, bool daBalanca = false);
  // An answer while a weight is awaited (zevo_peso.cpp): gathered until the
  // scale's bytes hold the terminator; then the weight is delivered.
  void AcumularPeso(const Bytes& resposta);
  // Delivers the gathered weight when it is complete: its terminator came,
  // or (quieto: a quiet time passed) an answer not framed by STX.
  void ConcluirPeso(bool quieto);
  // The weight of a whole answer, read by the connection's scale.
  double LerPeso(const Bytes& resposta);
  // An answer nobody asked for that is a weight (zevo_peso.cpp): delivered
  // as one, and true; false when it is data.
  bool PesoEspontaneo(const Bytes& resposta);
  // Where a time-out of a weight request is delivered.
  void TratarTimeOutPeso();
  // Delivers one answer of typed data, answer by answer.
  void EntregarDados(const Bytes& dados);
  void FimDaEspera();
  // Too many commands queued: the terminal is let go.
  void FilaEstourada();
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
  uint64_t fSessao;
  TBlockSocket* fSocket;
  TRIRuZEvoAguardando fAguardando = TRIRuZEvoAguardando::Nada;
  // The answers gathered for the awaited weight, as received.
  Bytes fPesoAcumulado;
  // The buffer's size when a quiet time last found an unfinished answer in
  // it (npos: none): unchanged a quiet time later, it is delivered.
  size_t fIncompleto = Bytes::npos;
  bool fFilaEstourada = false;
  // The weight gathered was not asked for: its time-out delivers nothing.
  bool fPesoEspontaneo = false;
  // An answer cut off by its time-out may still send its rest: until this
  // moment, scale bytes up to the first end of an answer are that rest
  // (none: no rest awaited).
  std::optional<Prazo> resto_ate_;
  // Until this moment after a weight time-out, an answer that may be either
  // keys or a scale's is taken as the late answer of the scale (already
  // past: no weight timed out lately).
  Prazo atraso_ate_ = Prazo::Em(0);
  int fSerialBalanca = 0;
  std::unique_ptr<TRIRuBAL> fRIRuBAL;
  TRIRuZEvoConexoes* fConexoes;
  // The next command may not leave before this moment (already past: it may
  // leave now).
  Prazo retido_ate_ = Prazo::Em(0);
  bool fBufferEstourado = false;
  SteadyClock::time_point fChegouEm{};
  std::unique_ptr<tela::Terminal> fTela;
  std::shared_ptr<LinhasRecentes> fLinhas = std::make_shared<LinhasRecentes>();
  // Expires when the record is freed; handlers check it after calling out.
  Vida fVida;
};

// The connection records, found by address and by session; the list owns
// them and keeps them in order of creation.
class TRIRuZEvoConexoes {
 public:
  explicit TRIRuZEvoConexoes(TRIRuZEvo* aOwner) : fOwner(aOwner) {}
  ~TRIRuZEvoConexoes();
  TRIRuZEvoConexoes(const TRIRuZEvoConexoes&) = delete;
  TRIRuZEvoConexoes& operator=(const TRIRuZEvoConexoes&) = delete;

  // Throws "Conexão com: <IP> já existe" when the address has a record.
  TRIRuZEvoConexao* New(const std::string& AIP) { return NovaSessao(AIP, 0, nullptr); }
  // The same, for the TCP session aSessao on that socket.
  TRIRuZEvoConexao* NovaSessao(const std::string& AIP, uint64_t aSessao, TBlockSocket* aSocket);
  // Deactivates the record of AIP, if any, and takes it out of the list. It
  // is freed from the main loop right after the current event, so that a
  // caller inside one of the record's own handlers (a disconnect handler, a
  // timer handler) never finds it freed under its feet.
  void Remove(const std::string& AIP);
  // Exact match; an empty address gives none.
  TRIRuZEvoConexao* GetConexao(const std::string& aIP) const;
  // The record of a TCP session (0 gives none).
  TRIRuZEvoConexao* PorSessao(uint64_t aSessao) const;
  int Count() const { return static_cast<int>(fItens.size()); }
  TRIRuZEvoConexao* Objects(int i) const { return fItens.at(static_cast<size_t>(i)).get(); }
  void Clear();
  TRIRuZEvo* Owner() const { return fOwner; }

 private:
  void LiberarDescartados();

  TRIRuZEvo* fOwner;
  std::vector<std::unique_ptr<TRIRuZEvoConexao>> fItens;
  std::unordered_map<std::string, TRIRuZEvoConexao*> fPorIP;
  std::unordered_map<uint64_t, TRIRuZEvoConexao*> fPorSessao;
  // Removed records waiting to be freed.
  std::vector<std::unique_ptr<TRIRuZEvoConexao>> fDescartados;
  bool fLiberacaoAgendada = false;
  Vida fVida;
};

}  // namespace zevo
