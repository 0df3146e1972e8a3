#include "terminal/zevo_peso.h"

#include "devices/device.h"
#include "runtime/exception.h"
#include "runtime/main_thread.h"
#include "scales/bal.h"
#include "terminal/zevo.h"
#include "terminal/zevo_conexao.h"
#include "util/riru_util.h"

namespace zevo {

Bytes AparaRespostaPeso(const Bytes& resposta) {
  size_t ini = 0, fim = resposta.size();
  while (ini < fim && static_cast<unsigned char>(resposta[ini]) <= 0x20) ++ini;
  while (fim > ini && static_cast<unsigned char>(resposta[fim - 1]) <= 0x20) --fim;
  return resposta.substr(ini, fim - ini);
}

// ---- terminal server ---------------------------------------------------------

void TRIRuZEvo::SetBalanca(const std::shared_ptr<TRIRuBAL>& Value) {
  AssertMainThread("TRIRuZEvo::SetBalanca");
  if (fBalanca.lock() == Value) return;
  fBalanca = Value;
  if (Value) Value->SetPorta("USB");
}

void TRIRuZEvo::SolicitarPeso(const std::string& aIP, int aSerial) {
  AssertMainThread("TRIRuZEvo::SolicitarPeso");
  Log("SolicitarPeso( " + aIP + ", " + std::to_string(aSerial) + " )");
  if (!Balanca()) throw Exception("Componente RIRuZEvo, não foi associado a um Componente RIRuBAL");
  if (aSerial <= 0) throw Exception("Porta Serial [" + std::to_string(aSerial) + "] inválida.");
  TRIRuZEvoConexao* c = EncontrarConexao(aIP);
  if (c) c->SolicitarPeso(aSerial);
}

void TRIRuZEvo::DoRecebePeso(const std::string& IP, double PesoRecebido) {
  AssertMainThread("TRIRuZEvo::DoRecebePeso");
  std::string linha =
      "Terminal: " + IP + " - RecebePeso: " + FormatFloatBr(PesoRecebido, FloatMask(4, true));
  if (std::shared_ptr<TRIRuBAL> b = Balanca()) linha += ", Balança: " + b->ModeloStr();
  Log(linha);
  if (OnRecebePeso) OnRecebePeso(IP, PesoRecebido);
}

// ---- connection ---------------------------------------------------------------

TRIRuBAL& TRIRuZEvoConexao::GetRIRuBALConexao() {
  AssertMainThread("TRIRuZEvoConexao::GetRIRuBALConexao");
  if (!fRIRuBAL) {
    auto bal = std::make_unique<TRIRuBAL>();
    if (std::shared_ptr<TRIRuBAL> modelo = ZEvo().Balanca()) bal->SetModelo(modelo->Modelo());
    bal->SetPorta("DLL");
    bal->Device().SetHookEnviaString([this](const Bytes& cmd) { DoHookEnviaStringSerial(cmd); });
    fRIRuBAL = std::move(bal);
  }
  return *fRIRuBAL;
}

void TRIRuZEvoConexao::SolicitarPeso(int aSerial) {
  AssertMainThread("TRIRuZEvoConexao::SolicitarPeso");
  fSerialBalanca = aSerial;
  TRIRuBAL& bal = GetRIRuBALConexao();
  // A model changed on the linked scale since the last request takes effect.
  if (std::shared_ptr<TRIRuBAL> modelo = ZEvo().Balanca()) bal.SetModelo(modelo->Modelo());
  bal.SolicitarPeso();
  LigarFilaDeComandos();
}

void TRIRuZEvoConexao::DoHookEnviaStringSerial(const Bytes& cmd) {
  AssertMainThread("TRIRuZEvoConexao::DoHookEnviaStringSerial");
  const int antes = fComandos.Count();
  ZEvo().ZEvo().ComandoEnviarParaSerial(fComandos, cmd, static_cast<unsigned char>(fSerialBalanca));
  if (fComandos.Count() > antes) {
    TRIRuZEvoComando& c = fComandos.Objects(fComandos.Count() - 1);
    c.Tag = 1;
    c.TimeOut = ZEvo().TimeOut();
  }
}

bool TRIRuZEvoConexao::TratarRespostaPeso() {
  TRIRuZEvoComandoEnviado& u = fUltimoComando;
  const Bytes& terminador = ZEvo().TerminadorBalancaAsc();
  if (u.Tag == 0 && !terminador.empty() && u.RespostaTratada.size() >= terminador.size() &&
      u.RespostaTratada.compare(u.RespostaTratada.size() - terminador.size(), terminador.size(),
                                terminador) == 0) {
    // An unsolicited weight. Without a linked scale (and no scale of this
    // connection's own yet) there is no model to read it: it stays data.
    if (!ZEvo().Balanca() && !fRIRuBAL) return false;
    u.Tag = 1;
  }
  if (u.Tag != 1) return false;
  u.Tag = 0;
  u.PesoLido = GetRIRuBALConexao().InterpretarRepostaPeso(AparaRespostaPeso(u.RespostaTratada));
  ZEvo().DoRecebePeso(fIP, u.PesoLido);
  return true;
}

void TRIRuZEvoConexao::TratarTimeOutPeso() {
  TRIRuZEvoComandoEnviado& u = fUltimoComando;
  if (fBuffer.empty())
    u.PesoLido = -9;
  else
    u.PesoLido = GetRIRuBALConexao().InterpretarRepostaPeso(AparaRespostaPeso(fBuffer));
  ZEvo().DoRecebePeso(fIP, u.PesoLido);
}

}  // namespace zevo
