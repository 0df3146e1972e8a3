#include "terminal/zevo_peso.h"

#include <vector>

#include "devices/device.h"
#include "runtime/exception.h"
#include "runtime/main_thread.h"
#include "scales/bal.h"
#include "scales/bal_terminal.h"
#include "scales/bal_valores.h"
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
  TRIRuZEvoConexao* c = fConexoes->GetConexao(IP);
  const uint64_t sessao = c ? c->Sessao() : 0;
  if (OnRecebePeso) OnRecebePeso(IP, PesoRecebido);
  if (OnRecebePesoSessao && c && fConexoes->PorSessao(sessao) == c)
    OnRecebePesoSessao(sessao, IP, PesoRecebido);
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
    // A weight request always ends: with the scale's answer or with -9.
    c.TimeOut = ZEvo().TimeOut() > 0 ? ZEvo().TimeOut() : kTempoPesoPadrao;
  }
}

namespace {
// The scale's answer up to and including its terminator, when it is there
// (an empty terminator: whatever came); npos while it is still incomplete.
size_t FimDaRespostaPeso(const Bytes& acumulado, const Bytes& terminador) {
  if (terminador.empty()) return acumulado.empty() ? Bytes::npos : acumulado.size();
  size_t p = acumulado.find(terminador);
  return p == Bytes::npos ? p : p + terminador.size();
}
}  // namespace

void TRIRuZEvoConexao::AcumularPeso(const Bytes& resposta) {
  // Acknowledgements (of the wrapped request, say) keep the wait.
  size_t ini = 0;
  while (ini < resposta.size() && (resposta[ini] == '\x06' || resposta[ini] == '\x15')) ++ini;
  if (ini >= resposta.size()) return;
  fPesoAcumulado.append(resposta, ini, Bytes::npos);
  if (fPesoAcumulado.size() > kMaxBuffer)
    fPesoAcumulado.erase(0, fPesoAcumulado.size() - kMaxBuffer);
  ConcluirPeso(false);
}

void TRIRuZEvoConexao::ConcluirPeso(bool quieto) {
  if (fPesoAcumulado.empty()) return;
  TRIRuZEvoClass& driver = ZEvo().ZEvo();
  const Bytes& terminador = ZEvo().TerminadorBalancaAsc();
  // The scale's bytes of everything gathered (the answer may come in pieces).
  const bool separa = driver.SeparaTeclasDeSerial();
  Bytes dados = separa ? driver.DadosDeBalanca(fPesoAcumulado) : fPesoAcumulado;
  if (resto_ate_) {
    // The rest of an answer that timed out is no answer: it goes, up to its
    // end (and while it has not ended, nothing gathered completes).
    const TFimRespostaBalanca tipoFim = FimDaRespostaPeloTerminal(GetRIRuBALConexao().Modelo());
    size_t fimResto = FimDaRespostaPeso(dados, terminador);
    if (tipoFim == TFimRespostaBalanca::Linha || tipoFim == TFimRespostaBalanca::EtxOuLinha) {
      const size_t linha = dados.find_first_of("\r\n");
      if (linha != Bytes::npos && (fimResto == Bytes::npos || linha + 1 < fimResto))
        fimResto = linha + 1;
    }
    if (resto_ate_->Venceu() || tipoFim == TFimRespostaBalanca::Silencio) {
      resto_ate_.reset();
    } else if (fimResto == Bytes::npos) {
      return;
    } else {
      resto_ate_.reset();
      ZEvo().GravaLog(
          ToWin1252("Terminal: " + fIP + " - Resto de resposta da balança após o " +
                    "tempo limite, descartados " + std::to_string(fimResto) + " bytes -> ") +
              TranslateUnprintable(dados.substr(0, fimResto)),
          false);
      dados.erase(0, fimResto);
      // Serial messages are read whole: what shared a message with the rest
      // goes with it.
      if (separa) dados.clear();
      fPesoAcumulado = dados;
      if (dados.empty()) return;
    }
  }
  size_t fim = FimDaRespostaPeso(dados, terminador);
  if (fim == Bytes::npos) {
    // Not complete by the terminator. How the model's answer ends says the
    // rest: an answer that ends with ETX waits for it (or the time-out); one
    // that ends a line is whole once the last line after its last STX has
    // ended and the scale is quiet; one with no end at all (a text such as
    // "PESO: 1,500kg") is whole once the scale is quiet.
    if (!quieto || dados.empty()) return;
    const size_t stx = dados.rfind('\x02');
    const char ultimo = dados.back();
    const bool linha =
        (ultimo == '\r' || ultimo == '\n') && (stx == Bytes::npos || stx + 1 < dados.size());
    switch (FimDaRespostaPeloTerminal(GetRIRuBALConexao().Modelo())) {
      case TFimRespostaBalanca::Etx:
        return;
      case TFimRespostaBalanca::Linha:
      case TFimRespostaBalanca::EtxOuLinha:
        if (!linha) return;
        break;
      case TFimRespostaBalanca::Silencio:
        break;
    }
    fim = dados.size();
  }
  Bytes antes;
  size_t ini = 0;
  // Keys typed while the scale was asked arrive in front of its answer when
  // the terminal cannot tell them apart: an answer that starts with STX
  // starts at the last STX before its end.
  if (size_t stx = fim > 0 ? dados.rfind('\x02', fim - 1) : Bytes::npos;
      !separa && stx != Bytes::npos && stx > 0) {
    ini = stx;
    antes = dados.substr(0, ini);
  }
  const Bytes lida =
      separa ? dados.substr(0, fim) : driver.InterpretarResposta(dados.substr(ini, fim - ini));
  const Bytes resto = dados.substr(fim);
  fPesoAcumulado.clear();
  FimDaEspera();
  fUltimoComando.Tag = 0;
  const double peso = LerPeso(lida);
  auto descarta = [&](const char* onde, const Bytes& b) {
    if (AparaRespostaPeso(b).empty()) return;
    ZEvo().GravaLog(ToWin1252("Terminal: " + fIP + " - " + onde + " da resposta da balança, " +
                              "descartados " + std::to_string(b.size()) + " bytes -> ") +
                        TranslateUnprintable(b),
                    false);
  };
  // Keys typed before the scale's answer began are the terminal's keys:
  // taken first, as they came first.
  if (!antes.empty()) {
    Vida::Testemunha vivo = fVida.Observar();
    if (!TratarResposta(antes) || !vivo) return;
  }
  if (separa)
    descarta("Após", resto);
  else
    // What came after the scale's terminator is the terminal's again (a key
    // typed right after the answer, within the same quiet time).
    fBuffer.insert(0, resto);
  fUltimoComando.PesoLido = peso;
  ZEvo().DoRecebePeso(fIP, peso);
}

double TRIRuZEvoConexao::LerPeso(const Bytes& resposta) {
  TRIRuBAL& bal = GetRIRuBALConexao();
  // A model that judges stability by repeated readings sends them as lines
  // of one answer: the last ones must agree, as when it is read directly.
  const int n = LeiturasParaEstabilidade(bal.Modelo());
  if (n > 1) {
    std::vector<Bytes> linhas;
    size_t ini = 0;
    for (size_t p; (p = resposta.find('\r', ini)) != Bytes::npos; ini = p + 1)
      if (!AparaRespostaPeso(resposta.substr(ini, p - ini)).empty())
        linhas.push_back(resposta.substr(ini, p - ini));
    if (!AparaRespostaPeso(resposta.substr(ini)).empty()) linhas.push_back(resposta.substr(ini));
    if (linhas.size() >= static_cast<size_t>(n)) {
      const double ultimo = bal.InterpretarRepostaPeso(AparaRespostaPeso(linhas.back()));
      for (size_t i = linhas.size() - static_cast<size_t>(n); i + 1 < linhas.size(); ++i)
        if (bal.InterpretarRepostaPeso(AparaRespostaPeso(linhas[i])) != ultimo)
          return kPesoInstavel;
      return ultimo;
    }
  }
  return bal.InterpretarRepostaPeso(AparaRespostaPeso(resposta));
}

bool TRIRuZEvoConexao::PesoEspontaneo(const Bytes& resposta) {
  const Bytes& terminador = ZEvo().TerminadorBalancaAsc();
  if (terminador.empty()) return false;
  // The scale's own bytes, before anything of its framing is taken off: a
  // VT100 terminal passes them through raw, so its STX/ETX are still there.
  const Bytes dados = ZEvo().ZEvo().DadosDeBalanca(resposta);
  if (dados.size() < terminador.size() ||
      dados.compare(dados.size() - terminador.size(), terminador.size(), terminador) != 0)
    return false;
  // Without a linked scale (and no scale of this connection's own yet) there
  // is no model to read it: it stays data.
  if (!ZEvo().Balanca() && !fRIRuBAL) return false;
  fUltimoComando.Tag = 0;
  fUltimoComando.PesoLido = GetRIRuBALConexao().InterpretarRepostaPeso(AparaRespostaPeso(dados));
  ZEvo().DoRecebePeso(fIP, fUltimoComando.PesoLido);
  return true;
}

void TRIRuZEvoConexao::TratarTimeOutPeso() {
  TRIRuZEvoComandoEnviado& u = fUltimoComando;
  const bool espontaneo = fPesoEspontaneo;
  fPesoEspontaneo = false;
  // The scale may still answer: for a while, what could be its answer is.
  if (!espontaneo) atraso_ate_ = Prazo::Em(kTempoResto);
  // Only a complete answer is read: a piece of one (a slow link cut it)
  // would give a weight nobody weighed. Keypad bytes in front of its STX
  // were typed while the scale was asked: they are the terminal's keys. What
  // is still in the buffer is cut afterwards as the terminal's data.
  Bytes parcial;
  parcial.swap(fPesoAcumulado);
  if (!ZEvo().ZEvo().SeparaTeclasDeSerial()) {
    const size_t stx = parcial.find('\x02');
    const Bytes teclas = stx == Bytes::npos ? Bytes() : parcial.substr(0, stx);
    if (SoTeclado(teclas)) {
      parcial.erase(0, teclas.size());
      Vida::Testemunha vivo = fVida.Observar();
      if (!TratarResposta(teclas) || !vivo) return;
    }
  }
  if (!parcial.empty()) {
    // Its rest may still come: it must not be read as the next answer.
    resto_ate_ = Prazo::Em(kTempoResto);
  }
  if (!parcial.empty())
    ZEvo().GravaLog(ToWin1252("Terminal: " + fIP +
                              " - Resposta da balança incompleta no tempo limite, descartados " +
                              std::to_string(parcial.size()) + " bytes -> ") +
                        TranslateUnprintable(parcial),
                    false);
  if (espontaneo) return;  // nobody asked: there is no failed request to tell
  u.PesoLido = kPesoFalha;
  ZEvo().DoRecebePeso(fIP, u.PesoLido);
}

}  // namespace zevo
