#pragma once
// TRIRuBAL: the scale component. It asks a retail scale for the weight on its
// plate through one of the scale models (Modelo) and its own port (Device),
// and turns the answer into kilograms or one of the values that are not
// weights (0 none, -1 unstable, -2 negative, -9 failed, -10 overload).
//
// Two ways of use:
// - Direct reading on its own port: LePeso, or monitoring (MonitorarBalanca,
//   Intervalo) that reads whatever the scale sends and raises OnLePeso.
// - Over a hook device ("DLL" port), as the terminal server does for a scale
//   plugged into a terminal: SolicitarPeso sends the model's request bytes to
//   the device's HookEnviaString, and the terminal's reply is handed to
//   InterpretarRepostaPeso. Nothing blocks on this path.
//
// Threads. A component is driven by one thread: the one that calls it. Its
// monitoring timer runs on the ScaleLoop given at construction, which must be
// that same thread's loop (without a loop the timer never fires; the on/off
// rule is still kept and visible through TimerLigado). LePeso, Ativar on a
// real port and the timer step block on the port and sleep between request
// and answer, so a scale on a real port is driven from a thread of its own (a
// ScaleWorker), never from the terminal server's main thread. The hook path
// (SolicitarPeso, InterpretarRepostaPeso) never blocks and is fine there.
//
// Ownership. The component owns its device, its model object and its timer.
// OnLePeso and the device hooks are held by value.
//
// Errors. Misuse raises zevo::Exception with the component's messages; port
// errors during Ativar come from the device and leave the component inactive;
// errors while reading become -9; an interpretation never throws.
#include <functional>
#include <memory>
#include <string>

#include "scales/bal_modelo.h"
#include "util/bytes.h"

namespace zevo {

class TRIRuDevice;
class ScaleLoop;

// Raised after each reading with the weight and the raw answer.
using TRIRuBALLePeso = std::function<void(double Peso, const Bytes& Resposta)>;

class TRIRuBAL {
 public:
  // Port "COM1", time-out 1 s, model balNenhum (the generic model),
  // Intervalo 200, not monitoring, inactive.
  explicit TRIRuBAL(ScaleLoop* aLaco = nullptr);
  // Desativar (errors ignored), then the timer, the model and the device go.
  ~TRIRuBAL();
  TRIRuBAL(const TRIRuBAL&) = delete;
  TRIRuBAL& operator=(const TRIRuBAL&) = delete;

  // ---- properties ----
  TRIRuBALModelo Modelo() const { return fsModelo; }
  // Fails while active with "Não é possível mudar o Modelo com RIRuBAL Ativo"
  // (the old model stays). A new model object keeps PosIni, PosFim and ArqLOG
  // of the old one; its creation resets the device's serial settings.
  void SetModelo(TRIRuBALModelo Value);
  std::string Porta() const;
  void SetPorta(const std::string& Value);
  int Intervalo() const { return fsIntervalo; }
  void SetIntervalo(int Value);
  bool MonitorarBalanca() const { return fsMonitorarBalanca; }
  void SetMonitorarBalanca(bool Value);
  const std::string& ArqLOG() const;
  void SetArqLOG(const std::string& Value);
  int PosIni() const;
  void SetPosIni(int Value);
  int PosFim() const;
  void SetPosFim(int Value);
  TRIRuDevice& Device() { return *fsDevice; }
  double UltimoPesoLido() const;
  const Bytes& UltimaResposta() const;
  bool Ativo() const { return fsAtivo; }
  void SetAtivo(bool Value) { Value ? Ativar() : Desativar(); }
  TRIRuBALClass& BAL() { return *fsBAL; }
  const std::string& ModeloStr() const;
  // Whether the monitoring timer is on (MonitorarBalanca, active, Intervalo
  // above 0).
  bool TimerLigado() const { return fsTimerLigado; }

  TRIRuBALLePeso OnLePeso;

  // ---- operations ----
  void Ativar();
  void Desativar();
  // Activates for the reading when needed, suspends monitoring meanwhile and
  // puts both back afterwards (also on error); raises OnLePeso.
  double LePeso(int MillisecTimeOut);
  void SolicitarPeso();
  // The model's reading of aResposta; the result is not stored.
  double InterpretarRepostaPeso(const Bytes& aResposta);
  // The timer step: when the port is open and has bytes waiting, one reading
  // (500 ms) and OnLePeso. Public so that an owner without a loop may drive
  // it itself.
  void LeSerial();

 private:
  void AvaliarTimer();

  std::unique_ptr<TRIRuDevice> fsDevice;
  ScaleLoop* fsLaco;
  int fsTimerId = 0;
  bool fsTimerLigado = false;
  bool fsAtivo = false;
  TRIRuBALModelo fsModelo = TRIRuBALModelo::balNenhum;
  std::unique_ptr<TRIRuBALClass> fsBAL;
  bool fsMonitorarBalanca = false;
  int fsIntervalo = 200;
};

}  // namespace zevo
