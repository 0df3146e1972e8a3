/*
 * Ties the scale component to its device, its model object and a monitoring timer on the
 * ScaleLoop. Most properties forward to the model object. AvaliarTimer works out again whether the
 * timer should run, from MonitorarBalanca, fsAtivo and fsIntervalo, after each change to any of
 * them. LePeso and LeSerial take the timer down while they work and put the earlier state back
 * afterwards, also when an exception passes through.
 */
#include "scales/bal.h"

#include <exception>

#include "devices/device.h"
#include "runtime/exception.h"
#include "scales/bal_class.h"
#include "scales/scale_loop.h"

namespace zevo {

// The device must exist before CriarModelo, because the model's constructor takes the owner's
// device and calls SetDefaultValues on it.
TRIRuBAL::TRIRuBAL(ScaleLoop* aLaco) : fsDevice(std::make_unique<TRIRuDevice>()), fsLaco(aLaco) {
  fsDevice->SetPorta("COM1");
  fsDevice->SetTimeOut(1);
  fsBAL = CriarModelo(TRIRuBALModelo::balNenhum, this);
}

TRIRuBAL::~TRIRuBAL() {
  try {
    Desativar();
  } catch (const std::exception&) {
    // A destructor must not throw; the timer and the device are released below either way.
  }
  // With monitoring cleared, AvaliarTimer finds nothing to switch on, so it only removes a timer
  // that is still registered.
  fsMonitorarBalanca = false;
  AvaliarTimer();
  // The model goes first, since it holds a raw pointer to the device.
  fsBAL.reset();
  fsDevice.reset();
}

void TRIRuBAL::SetModelo(TRIRuBALModelo Value) {
  if (Value == fsModelo) return;
  if (fsAtivo) throw Exception("Não é possível mudar o Modelo com RIRuBAL Ativo");
  // These settings are carried over to the new model; with no old model they start as 0, 0 and
  // empty.
  std::string arqLog;
  int posIni = 0, posFim = 0;
  if (fsBAL) {
    arqLog = fsBAL->ArqLOG();
    posIni = fsBAL->PosIni();
    posFim = fsBAL->PosFim();
  }
  fsBAL.reset();
  fsBAL = CriarModelo(Value, this);
  fsBAL->SetPosIni(posIni);
  fsBAL->SetPosFim(posFim);
  fsBAL->SetArqLOG(arqLog);
  fsModelo = Value;
}

std::string TRIRuBAL::Porta() const { return fsDevice->Porta(); }
void TRIRuBAL::SetPorta(const std::string& Value) { fsDevice->SetPorta(Value); }

void TRIRuBAL::SetIntervalo(int Value) {
  fsIntervalo = Value;
  AvaliarTimer();
}

void TRIRuBAL::SetMonitorarBalanca(bool Value) {
  fsMonitorarBalanca = Value;
  AvaliarTimer();
}

const std::string& TRIRuBAL::ArqLOG() const { return fsBAL->ArqLOG(); }
void TRIRuBAL::SetArqLOG(const std::string& Value) { fsBAL->SetArqLOG(Value); }
int TRIRuBAL::PosIni() const { return fsBAL->PosIni(); }
void TRIRuBAL::SetPosIni(int Value) { fsBAL->SetPosIni(Value); }
int TRIRuBAL::PosFim() const { return fsBAL->PosFim(); }
void TRIRuBAL::SetPosFim(int Value) { fsBAL->SetPosFim(Value); }
double TRIRuBAL::UltimoPesoLido() const { return fsBAL->UltimoPesoLido(); }
const Bytes& TRIRuBAL::UltimaResposta() const { return fsBAL->UltimaResposta(); }
const std::string& TRIRuBAL::ModeloStr() const { return fsBAL->ModeloStr(); }

void TRIRuBAL::AvaliarTimer() {
  // Example: monitoring on, active, Intervalo 200 gives a 200 ms timer; an Intervalo of 0 or less
  // keeps it off.
  const bool ligar = fsMonitorarBalanca && fsAtivo && fsIntervalo > 0;
  // Any old timer is removed first, so a changed Intervalo registers again at the new period;
  // without a loop only fsTimerLigado records the rule.
  if (fsTimerId != 0 && fsLaco) fsLaco->RemoverTimer(fsTimerId);
  fsTimerId = 0;
  fsTimerLigado = ligar;
  if (ligar && fsLaco) fsTimerId = fsLaco->AdicionarTimer(fsIntervalo, [this] { LeSerial(); });
}

void TRIRuBAL::Ativar() {
  if (fsAtivo) return;
  fsBAL->Ativar();
  fsAtivo = true;
  AvaliarTimer();
}

void TRIRuBAL::Desativar() {
  if (!fsAtivo) return;
  // Once fsAtivo is false, later calls to AvaliarTimer also keep the timer off until Ativar runs
  // again.
  if (fsTimerId != 0 && fsLaco) fsLaco->RemoverTimer(fsTimerId);
  fsTimerId = 0;
  fsTimerLigado = false;
  fsBAL->Desativar();
  fsAtivo = false;
}

double TRIRuBAL::LePeso(int MillisecTimeOut) {
  // Example: inactive and monitoring. SetMonitorarBalanca(false) removes the timer and Ativar
  // opens the port. At the end SetAtivo(false) closes it, and SetMonitorarBalanca(true) finds the
  // component inactive and leaves the timer off.
  const bool estavaAtivo = fsAtivo;
  const bool monitorava = fsMonitorarBalanca;
  double resultado = 0;
  try {
    SetMonitorarBalanca(false);
    if (!fsAtivo) Ativar();
    resultado = fsBAL->LePeso(MillisecTimeOut);
    if (OnLePeso) OnLePeso(fsBAL->UltimoPesoLido(), fsBAL->UltimaResposta());
  } catch (...) {
    SetAtivo(estavaAtivo);
    SetMonitorarBalanca(monitorava);
    throw;
  }
  SetAtivo(estavaAtivo);
  SetMonitorarBalanca(monitorava);
  return resultado;
}

void TRIRuBAL::SolicitarPeso() { fsBAL->SolicitarPeso(); }

double TRIRuBAL::InterpretarRepostaPeso(const Bytes& aResposta) {
  return fsBAL->InterpretarRepostaPeso(aResposta);
}

void TRIRuBAL::LeSerial() {
  // The timer is removed for the length of a reading that may block for up to 500 ms, then
  // registered again with a fresh interval.
  if (fsTimerId != 0 && fsLaco) fsLaco->RemoverTimer(fsTimerId);
  fsTimerId = 0;
  try {
    // A tick with nothing waiting returns at once instead of blocking on the port.
    if (fsDevice->Ativo() && fsDevice->BytesParaLer() > 0) {
      fsBAL->LeSerial(500);
      if (OnLePeso) OnLePeso(fsBAL->UltimoPesoLido(), fsBAL->UltimaResposta());
    }
  } catch (...) {
    AvaliarTimer();
    throw;
  }
  AvaliarTimer();
}

}  // namespace zevo
