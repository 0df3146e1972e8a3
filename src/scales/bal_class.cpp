#include "scales/bal_class.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <thread>

#include "devices/device.h"
#include "devices/falha_porta.h"
#include "runtime/exception.h"
#include "scales/bal.h"
#include "scales/bal_conversao.h"
#include "scales/bal_terminal.h"
#include "util/prazo.h"
#include "util/riru_util.h"

namespace zevo {

namespace {

// Local time as "dd/mm/yy hh:nn:ss:zzz" (with_date) or "hh:nn:ss:zzz".
std::string Carimbo(bool with_date) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  if (with_date)
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d:%03d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

}  // namespace

TRIRuBALClass::TRIRuBALClass(TRIRuBAL* aOwner) {
  if (aOwner == nullptr) throw Exception("Essa Classe deve ser instanciada por TRIRuBAL");
  fpOwner = aOwner;
  fpDevice = &aOwner->Device();
  fpDevice->SetDefaultValues();
  fpModeloStr = "Generica";
}

TRIRuBALClass::~TRIRuBALClass() { fpDevice = nullptr; }

void TRIRuBALClass::GravaLog(const Bytes& aString, bool Traduz) {
  if (fpArqLOG.empty()) return;
  WriteLog(fpArqLOG, aString, Traduz);
}

void TRIRuBALClass::LogPedido(const Bytes& aPedido) {
  GravaLog(" - " + Carimbo(false) + " TX -> " + aPedido, true);
}

void TRIRuBALClass::LogResposta(const Bytes& aResposta, const char* prefixo) {
  GravaLog(prefixo + Carimbo(false) + " RX <- " + aResposta, true);
}

void TRIRuBALClass::LogResultado(const Bytes& separadorETexto) {
  GravaLog(
      "              UltimoPesoLido: " + bal::PesoParaTexto(fpUltimoPesoLido) + separadorETexto,
      true);
}

void TRIRuBALClass::Esperar(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool TRIRuBALClass::TempoEsgotado(const std::exception& e) {
  return TipoFalhaPorta(e) == TFalhaPorta::TempoEsgotado;
}

void TRIRuBALClass::Ativar() {
  if (fpAtivo) return;
  {
    const Bytes linha(80, '-');
    GravaLog("\r\n" + linha + "\r\nATIVAR - " + Carimbo(true) + " - Modelo: " +
                 ToWin1252(fpModeloStr) + " - Porta: " + ToWin1252(fpDevice->Porta()) +
                 "         Device: " + ToWin1252(fpDevice->DeviceToString(false)) + "\r\n" + linha +
                 "\r\n",
             false);
  }
  if (!fpDevice->Porta().empty()) fpDevice->Ativar();
  fpAtivo = true;
  fpUltimaResposta.clear();
  fpUltimoPesoLido = kPesoNenhum;
}

void TRIRuBALClass::Desativar() {
  if (!fpAtivo) return;
  if (!fpDevice->Porta().empty()) fpDevice->Desativar();
  fpAtivo = false;
}

void TRIRuBALClass::SolicitarPeso() {
  const Bytes pedido(1, bal::ENQ);
  LogPedido(pedido);
  fpDevice->Limpar();
  fpDevice->EnviaString(pedido);
}

namespace {
// Whether an answer has its model's end: ETX, the end of a line after its
// last STX, either, or (models without an end) anything at all.
bool RespostaInteira(TFimRespostaBalanca fim, const Bytes& r) {
  if (r.empty()) return false;
  const bool etx = r.find(bal::ETX) != Bytes::npos;
  const size_t stx = r.rfind(bal::STX);
  const size_t linha = r.find_first_of("\r\n", stx == Bytes::npos ? 0 : stx);
  switch (fim) {
    case TFimRespostaBalanca::Etx:
      return etx;
    case TFimRespostaBalanca::Linha:
      return linha != Bytes::npos;
    case TFimRespostaBalanca::EtxOuLinha:
      return etx || linha != Bytes::npos;
    case TFimRespostaBalanca::Silencio:
      return true;
  }
  return true;
}
}  // namespace

Bytes TRIRuBALClass::LerAteOFim(int MillisecTimeOut) {
  const Prazo prazo = Prazo::Em(MillisecTimeOut);
  Bytes resposta = fpDevice->LeString(MillisecTimeOut, 0, Bytes());
  const TFimRespostaBalanca fim = FimDaRespostaPeloTerminal(fpOwner->Modelo());
  // The rest of a cut answer comes within a short gap; an answer whose end
  // never comes is read as it is once the scale has been quiet that long.
  constexpr int kIntervaloResto = 500;
  while (!RespostaInteira(fim, resposta)) {
    // One look at the clock for both the test and the wait: a wait of 0
    // would be read as "the device's own time-out".
    const int espera = prazo.RestanteAte(kIntervaloResto);
    if (espera < 1) break;
    Bytes mais;
    try {
      mais = fpDevice->LeString(espera, 0, Bytes());
    } catch (const std::exception& e) {
      if (TempoEsgotado(e)) break;
      throw;
    }
    if (mais.empty()) break;
    resposta += mais;
  }
  return resposta;
}

void TRIRuBALClass::LeSerial(int MillisecTimeOut) {
  fpUltimoPesoLido = kPesoNenhum;
  fpUltimaResposta.clear();
  try {
    // The reading takes the answer as received: an interpretation may store
    // a framed form of it in fpUltimaResposta. An answer that a slow link
    // cut is read on while more of it comes, up to its model's end.
    const Bytes resposta = LerAteOFim(MillisecTimeOut);
    fpUltimaResposta = resposta;
    LogResposta(resposta);
    fpUltimoPesoLido = InterpretarRepostaPeso(resposta);
  } catch (const std::exception&) {
    fpUltimoPesoLido = kPesoFalha;
  }
  LogResultado(" - Resposta: " + fpUltimaResposta);
}

double TRIRuBALClass::LePeso(int MillisecTimeOut) {
  if (fpModeloStr == "Generica") return AguardarRespostaPeso(MillisecTimeOut, true);
  SolicitarPeso();
  Esperar(200);
  LeSerial(MillisecTimeOut);
  return fpUltimoPesoLido;
}

double TRIRuBALClass::AguardarRespostaPeso(int aMillisecTimeOut, bool aReenviarSolicitarPeso) {
  double resultado = kPesoInstavel;
  const Prazo prazo = Prazo::Em(aMillisecTimeOut);
  while (resultado == kPesoInstavel && !prazo.Venceu()) {
    if (aReenviarSolicitarPeso) {
      SolicitarPeso();
      Esperar(200);
    }
    LeSerial(std::max(1000, prazo.Restante()));
    resultado = fpUltimoPesoLido;
  }
  return resultado;
}

double TRIRuBALClass::InterpretarRepostaPeso(const Bytes& aResposta) {
  using namespace bal;
  if (aResposta.empty() || (fpPosIni == 0 && fpPosFim == 0)) return kPesoNenhum;
  Bytes texto = Aparar(Copy(aResposta, fpPosIni < 1 ? 1 : fpPosIni, fpPosFim));
  return ConverterPeso(texto, 1000, kLetrasINS, kPesoNenhum);
}

}  // namespace zevo
