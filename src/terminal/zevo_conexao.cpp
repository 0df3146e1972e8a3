#include "terminal/zevo_conexao.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

#include "runtime/exception.h"
#include "runtime/main_thread.h"
#include "scales/bal.h"
#include "terminal/zevo.h"
#include "util/riru_util.h"

namespace zevo {

namespace {
constexpr int kIntervaloFila = 10;
}

std::vector<Bytes> SepararRespostas(const Bytes& aDados) {
  std::vector<Bytes> pecas;
  size_t ini = 0;
  auto corta = [&](size_t fim) {
    if (fim > ini) pecas.push_back(aDados.substr(ini, fim - ini));
    ini = fim;
  };
  for (size_t i = 0; i < aDados.size(); ++i) {
    const char c = aDados[i];
    if (c == '\x12' || c == '\x7f' || c == '\b' || c == '\x1b') {
      // The reset and erase keys stand alone: each is a key of its own.
      corta(i);
      corta(i + 1);
    } else if (c == '\r') {  // Enter ends an answer; CR LF is one Enter
      corta(i + 1 < aDados.size() && aDados[i + 1] == '\n' ? i + 2 : i + 1);
      if (ini == i + 2) ++i;
    } else if (c == '\n') {
      corta(i + 1);
    }
  }
  corta(aDados.size());
  return pecas;
}

// ---- TRIRuZEvoConexao ------------------------------------------------------

TRIRuZEvoConexao::TRIRuZEvoConexao(TRIRuZEvoConexoes* aOwner, const std::string& AIP,
                                   uint64_t aSessao, TBlockSocket* aSocket)
    : fIP(AIP), fSessao(aSessao), fSocket(aSocket), fConexoes(aOwner) {
  TRIRuZEvo& z = ZEvo();
  auto cria = [this](int intervalo, void (TRIRuZEvoConexao::*handler)(TRIRuMainLoopTimer*)) {
    auto t = std::make_unique<TRIRuMainLoopTimer>();
    t->SetEnabled(false);
    // Interval 0 would mean "disabled"; a zero setting simply waits to be armed.
    if (intervalo > 0) t->SetInterval(intervalo);
    t->OnTimer = [this, handler](TRIRuMainLoopTimer* s) { (this->*handler)(s); };
    t->OnErro = [this](const std::string& msg) { OnErroTimer(msg); };
    return t;
  };
  fTimerTimeOut = cria(z.TimeOut(), &TRIRuZEvoConexao::OnTimeOutResposta);
  fTimerFilaComandos = cria(kIntervaloFila, &TRIRuZEvoConexao::OnProcessarComandoDaFila);
  fTimerWaitBuffer = cria(100, &TRIRuZEvoConexao::OnBufferWaitDone);
  fTimerKeepAlive = cria(z.KeepAlive() * 1000, &TRIRuZEvoConexao::OnKeepAlive);
  std::optional<tela::Model> modelo;
  switch (z.Modelo()) {
    case TRIRuZEvoModelo::mtrVT100:
      modelo = tela::Model::kVt100;
      break;
    case TRIRuZEvoModelo::mtrStxEtx:
      modelo = tela::Model::kStxEtx;
      break;
    case TRIRuZEvoModelo::mtrPMTG:
      modelo = tela::Model::kPmtg;
      break;
    case TRIRuZEvoModelo::mtrSB100:
      modelo = tela::Model::kSb100;
      break;
    case TRIRuZEvoModelo::mtrNenhum:
      break;
  }
  if (modelo) {
    fTela = tela::Terminal::Create(*modelo);
    fTela->SetPortCap(0);  // printer and serial data are not kept, only the screen
  }
  Clear();
}

void TRIRuZEvoConexao::AnotarEnviado(const Bytes& dados) {
  AssertMainThread("TRIRuZEvoConexao::AnotarEnviado");
  // What the terminal would answer is its own business: only the screen counts.
  if (fTela) fTela->Feed(dados);
}

TRIRuZEvoConexao::~TRIRuZEvoConexao() {
  AssertMainThread("TRIRuZEvoConexao::~TRIRuZEvoConexao");
  Desativar();
  fVida.Encerrar();
  // Pending ticks of these timers find them gone and do nothing.
  fTimerTimeOut.reset();
  fTimerFilaComandos.reset();
  fTimerWaitBuffer.reset();
  fTimerKeepAlive.reset();
}

TRIRuZEvo& TRIRuZEvoConexao::ZEvo() const { return *fConexoes->Owner(); }

void TRIRuZEvoConexao::Clear() {
  AssertMainThread("TRIRuZEvoConexao::Clear");
  fUltimoComando.Clear();
  fSerialBalanca = 0;
  fComandos.Clear();
}

bool TRIRuZEvoConexao::EsperandoResposta() const {
  return fAguardando != TRIRuZEvoAguardando::Nada && fTimerTimeOut->Enabled();
}
bool TRIRuZEvoConexao::FilaLigada() const { return fTimerFilaComandos->Enabled(); }
bool TRIRuZEvoConexao::KeepAliveLigado() const { return fTimerKeepAlive->Enabled(); }

void TRIRuZEvoConexao::Desativar() {
  AssertMainThread("TRIRuZEvoConexao::Desativar");
  fDesativado = true;
  fConectado = false;
  fTimerTimeOut->SetEnabled(false);
  fTimerFilaComandos->SetEnabled(false);
  fTimerWaitBuffer->SetEnabled(false);
  fTimerKeepAlive->SetEnabled(false);
}

int TRIRuZEvoConexao::RestanteRetencaoMs() const {
  // Rounded up, so that a timer set for it does not wake before the moment:
  // Restante() leaves out the part of a millisecond still to come.
  const int resta = retido_ate_.Restante();
  if (resta == 0 && retido_ate_.Venceu()) return 0;
  return resta < INT_MAX ? resta + 1 : resta;
}

void TRIRuZEvoConexao::LigarFilaDeComandos() {
  AssertMainThread("TRIRuZEvoConexao::LigarFilaDeComandos");
  if (fComandos.Count() > kMaxComandos && !fDesativado) {
    FilaEstourada();
    return;
  }
  if (!fDesativado && !EsperandoResposta() && !fComandos.Empty()) {
    if (!fTimerFilaComandos->Enabled())
      fTimerFilaComandos->SetInterval(std::max(kIntervaloFila, RestanteRetencaoMs()));
    fTimerFilaComandos->SetEnabled(true);
  } else {
    fTimerFilaComandos->SetEnabled(false);
  }
  if (!fTimerFilaComandos->Enabled()) LigarKeepAlive();
}

void TRIRuZEvoConexao::LigarKeepAlive() {
  fTimerKeepAlive->SetEnabled(false);
  int segundos = ZEvo().KeepAlive();
  if (!fDesativado && segundos > 0) {
    // Armed with the current setting, so a record made while the keep-alive
    // was off never runs with a zero interval.
    fTimerKeepAlive->SetInterval(segundos * 1000);
    fTimerKeepAlive->SetEnabled(true);
  }
}

void TRIRuZEvoConexao::LigarEsperaDeResposta() {
  fTimerTimeOut->SetEnabled(false);
  fAguardando = TRIRuZEvoAguardando::Nada;
  fPesoEspontaneo = false;
  if (fUltimoComando.TimeOut != 0) {
    fAguardando = fUltimoComando.Tag == 1   ? TRIRuZEvoAguardando::Peso
                  : fUltimoComando.Tag == 2 ? TRIRuZEvoAguardando::OnLine
                                            : TRIRuZEvoAguardando::Resposta;
    if (fAguardando == TRIRuZEvoAguardando::Peso) fPesoAcumulado.clear();
    fTimerTimeOut->SetInterval(std::abs(fUltimoComando.TimeOut));
    fTimerTimeOut->SetEnabled(true);
  }
}

void TRIRuZEvoConexao::FimDaEspera() {
  fTimerTimeOut->SetEnabled(false);
  fAguardando = TRIRuZEvoAguardando::Nada;
  fPesoEspontaneo = false;
}

void TRIRuZEvoConexao::FilaEstourada() {
  if (fFilaEstourada) return;
  fFilaEstourada = true;
  const std::string motivo = "Fila de comandos do terminal passou de " +
                             std::to_string(kMaxComandos) +
                             " comandos (o terminal não confirma o que recebe)";
  ZEvo().GravaLog(ToWin1252("Terminal: " + fIP + " - " + motivo + ": conexão encerrada"), false);
  fComandos.Clear();
  fTimerFilaComandos->SetEnabled(false);
  ZEvo().EncerrarSessao(fSessao, 10055, motivo);
}

void TRIRuZEvoConexao::OnProcessarComandoDaFila(TRIRuMainLoopTimer*) {
  fTimerFilaComandos->SetEnabled(false);
  if (fDesativado) return;
  if (int resta = RestanteRetencaoMs(); resta > 0 && !fComandos.Empty()) {
    // Still held by a command with a negative time-out: come back then.
    fTimerFilaComandos->SetInterval(resta);
    fTimerFilaComandos->SetEnabled(true);
    return;
  }
  fTimerFilaComandos->SetInterval(kIntervaloFila);
  if (fComandos.Empty()) {
    LigarKeepAlive();
    return;
  }
  Vida::Testemunha vivo = fVida.Observar();
  do {
    if (fComandos.Objects(0).Tag == 1 && !fBuffer.empty()) {
      // Answers complete before the weight request leaves are the terminal's
      // data: they must not be gathered into the scale's answer.
      TRIRuZEvoClass& driver = ZEvo().ZEvo();
      for (Bytes r; !(r = driver.ExtrairResposta(fBuffer, false)).empty();)
        if (!TratarResposta(r)) return;
    }
    TRIRuZEvoComando cmd = fComandos.Objects(0);
    fUltimoComando.Clear();
    fUltimoComando.Comando = cmd.Comando;
    fUltimoComando.TimeOut = cmd.TimeOut;
    fUltimoComando.Tag = cmd.Tag;
    fUltimoComando.EnviadoEm = Now();
    // A negative time-out holds the next command back for as long.
    retido_ate_ = Prazo::Em(cmd.TimeOut < 0 ? -std::max(cmd.TimeOut, -INT_MAX) : 0);
    fComandos.Delete(0);
    try {
      ZEvo().DoEnviarComando(fIP, cmd.Comando);
    } catch (const std::exception& e) {
      if (!vivo) return;
      OnErroTimer(e.what());
    }
    if (!vivo || fDesativado) return;
    LigarEsperaDeResposta();
  } while (!fComandos.Empty() && fConectado && !EsperandoResposta());
}

void TRIRuZEvoConexao::AdicionarBufferResposta(const Bytes& ABuffer) {
  AssertMainThread("TRIRuZEvoConexao::AdicionarBufferResposta");
  if (fBuffer.empty()) fChegouEm = SteadyClock::now();
  if (fBuffer.size() + ABuffer.size() <= kMaxBuffer) {
    fBuffer += ABuffer;
  } else {
    // Keep the newest bytes: old junk must not make the terminal deaf.
    size_t descartados = fBuffer.size() + ABuffer.size() - kMaxBuffer;
    if (ABuffer.size() >= kMaxBuffer) {
      fBuffer.assign(ABuffer, ABuffer.size() - kMaxBuffer, kMaxBuffer);
    } else {
      fBuffer.erase(0, descartados);
      fBuffer += ABuffer;
    }
    if (!fBufferEstourado) {
      fBufferEstourado = true;
      ZEvo().GravaLog(ToWin1252("Terminal: " + fIP + " - Buffer de recepção cheio (" +
                                std::to_string(kMaxBuffer) + " bytes), descartados " +
                                std::to_string(descartados) + " bytes mais antigos"),
                      false);
    }
  }
  int espera = ZEvo().WaitInterval();
  if (fIncompleto != Bytes::npos) {
    // An unfinished answer was waiting (perhaps long) for its rest: what
    // came is cut at the usual quiet time, not at the end of that wait.
    fTimerWaitBuffer->SetEnabled(false);
    fIncompleto = Bytes::npos;
  }
  if (espera > 0) {
    fTimerWaitBuffer->SetInterval(espera);
    fTimerWaitBuffer->SetEnabled(true);
  } else {
    OnBufferWaitDone(nullptr);
  }
}

// AcumularPeso, PesoEspontaneo and TratarTimeOutPeso: see zevo_peso.cpp.

void TRIRuZEvoConexao::OnBufferWaitDone(TRIRuMainLoopTimer*) {
  fTimerWaitBuffer->SetEnabled(false);
  if (fDesativado) return;
  TRIRuZEvoClass& driver = ZEvo().ZEvo();
  for (;;) {
    const bool lendoPeso = fAguardando == TRIRuZEvoAguardando::Peso;
    Bytes resposta = driver.ExtrairResposta(fBuffer, false);
    // While a weight is awaited, what the framing cannot cut (a scale's own
    // answer passed on raw, without this protocol's end) is the scale's.
    bool daBalanca = false;
    if (resposta.empty() && lendoPeso && !fBuffer.empty() && !driver.SeparaTeclasDeSerial()) {
      resposta = driver.ExtrairIncompleta(fBuffer);
      daBalanca = true;
    }
    if (resposta.empty() && !fBuffer.empty() && !lendoPeso) {
      // An unfinished answer: once a whole quiet time has passed without a
      // byte more, what the protocol can deliver of it goes as it is.
      if (fIncompleto == fBuffer.size()) {
        resposta = driver.ExtrairIncompleta(fBuffer);
        fIncompleto = Bytes::npos;
        if (!resposta.empty())
          ZEvo().GravaLog(ToWin1252("Terminal: " + fIP + " - Resposta sem fim após o tempo de " +
                                    "espera, entregue como chegou: " +
                                    std::to_string(resposta.size()) + " bytes"),
                          false);
      } else {
        fIncompleto = fBuffer.size();
        fTimerWaitBuffer->SetInterval(
            std::max({ZEvo().WaitInterval(), kEsperaIncompleta, driver.EsperaIncompletaMs()}));
        fTimerWaitBuffer->SetEnabled(true);
      }
    }
    if (resposta.empty()) break;
    fIncompleto = Bytes::npos;  // the buffer changed: a fresh quiet time counts
    if (!TratarResposta(resposta, daBalanca)) return;  // the record went away
  }
  if (fAguardando == TRIRuZEvoAguardando::Peso) {
    Vida::Testemunha vivo = fVida.Observar();
    try {
      ConcluirPeso(true);
    } catch (const std::exception& e) {
      if (!vivo) return;
      OnErroTimer(e.what());
    }
    if (!vivo || fDesativado) return;
    // A weight that completed may have handed bytes after it back.
    if (fAguardando != TRIRuZEvoAguardando::Peso && !fBuffer.empty()) {
      OnBufferWaitDone(nullptr);
      return;
    }
  }
  if (fBuffer.empty()) fIncompleto = Bytes::npos;
  if (fBuffer.size() < kMaxBuffer) fBufferEstourado = false;
  LigarFilaDeComandos();
}

bool TRIRuZEvoConexao::TratarResposta(const Bytes& resposta, bool daBalanca) {
  Vida::Testemunha vivo = fVida.Observar();
  TRIRuZEvoClass& driver = ZEvo().ZEvo();
  fUltimoComando.Resposta = resposta;
  fUltimoComando.RespostaEm = Now();
  fUltimoComando.RespostaTratada = driver.InterpretarResposta(resposta);
  const Bytes& tratada = fUltimoComando.RespostaTratada;
  const TRIRuZEvoTipoResposta tipo = driver.ClassificarResposta(resposta);
  try {
    // While a scale's answer is under way, raw keypad bytes are the rest of
    // it (a slow link cuts answers into pieces that look like keys).
    const bool emCurso = daBalanca || (!fPesoAcumulado.empty() && !driver.TeclasInconfundiveis());
    if (fAguardando == TRIRuZEvoAguardando::Peso &&
        (tipo != TRIRuZEvoTipoResposta::Tecla || emCurso)) {
      // The scale's answer (or a piece of it, or the acknowledgement of the
      // wrapped request, which carries nothing and keeps the wait).
      AcumularPeso(resposta);
    } else if ((fAguardando == TRIRuZEvoAguardando::Nada ||
                fAguardando == TRIRuZEvoAguardando::Resposta) &&
               (tipo == TRIRuZEvoTipoResposta::Balanca ||
                (tipo == TRIRuZEvoTipoResposta::Indefinida && !atraso_ate_.Venceu())) &&
               (ZEvo().Balanca() || fRIRuBAL)) {
      // A scale's answer nobody waits for (late, or sent on its own): it is
      // gathered like an awaited one, and never reaches the application as
      // keys.
      if (fAguardando == TRIRuZEvoAguardando::Resposta) FimDaEspera();
      fAguardando = TRIRuZEvoAguardando::Peso;
      fPesoEspontaneo = true;
      fPesoAcumulado.clear();
      fTimerTimeOut->SetInterval(ZEvo().TimeOut() > 0 ? ZEvo().TimeOut() : kTempoPesoPadrao);
      fTimerTimeOut->SetEnabled(true);
      AcumularPeso(resposta);
    } else if (tratada.empty()) {
      // An acknowledgement ends the wait of a plain command; a weight or
      // on-line request keeps waiting for its real answer.
      if (fAguardando == TRIRuZEvoAguardando::Resposta) FimDaEspera();
    } else if (fAguardando == TRIRuZEvoAguardando::OnLine) {
      FimDaEspera();
      fUltimoComando.Tag = 0;
      fConectado = true;
      ZEvo().DoRecebeOnLine(fIP, true, Trim(tratada));
    } else {
      if (fAguardando == TRIRuZEvoAguardando::Resposta) FimDaEspera();
      if (!PesoEspontaneo(resposta)) EntregarDados(tratada);
    }
  } catch (const std::exception& e) {
    // The next answers and the queue still go on.
    if (!vivo) return false;
    OnErroTimer(e.what());
  }
  return !!vivo && !fDesativado;
}

void TRIRuZEvoConexao::EntregarDados(const Bytes& dados) {
  Vida::Testemunha vivo = fVida.Observar();
  for (const Bytes& peca : SepararRespostas(dados)) {
    ZEvo().DoRecebeDados(fIP, peca);
    if (!vivo || fDesativado) return;
  }
}

void TRIRuZEvoConexao::OnTimeOutResposta(TRIRuMainLoopTimer*) {
  fTimerTimeOut->SetEnabled(false);
  if (fDesativado) return;
  const TRIRuZEvoAguardando aguardava = fAguardando;
  fAguardando = TRIRuZEvoAguardando::Nada;
  Vida::Testemunha vivo = fVida.Observar();
  fUltimoComando.Resposta = fBuffer;
  fUltimoComando.RespostaEm = Now();
  try {
    if (aguardava == TRIRuZEvoAguardando::Peso) {
      TratarTimeOutPeso();
    } else if (aguardava == TRIRuZEvoAguardando::OnLine) {
      fConectado = false;
      ZEvo().DoRecebeOnLine(fIP, false, Trim(fBuffer));
    }
  } catch (const std::exception& e) {
    if (!vivo) return;
    OnErroTimer(e.what());
  }
  if (!vivo || fDesativado) return;
  if (aguardava == TRIRuZEvoAguardando::OnLine) {
    // What the wait gathered was read as its answer.
    fBuffer.clear();
    fIncompleto = Bytes::npos;
    fBufferEstourado = false;
  }
  LigarFilaDeComandos();
}

void TRIRuZEvoConexao::VerificarOnLine() {
  AssertMainThread("TRIRuZEvoConexao::VerificarOnLine");
  fConectado = false;
  if (fDesativado) return;
  int antes = fComandos.Count();
  ZEvo().ZEvo().ComandoOnline(fComandos);
  if (fComandos.Count() > antes) {
    TRIRuZEvoComando& c = fComandos.Objects(fComandos.Count() - 1);
    c.Tag = 2;
    c.TimeOut = ZEvo().TimeOut();
    LigarFilaDeComandos();
  } else {
    fConectado = true;
    ZEvo().DoRecebeOnLine(
        fIP, true,
        ToWin1252("Modelo: " + ZEvo().ModeloStr() + " não suporta verificação Status OnLine"));
  }
}

void TRIRuZEvoConexao::OnKeepAlive(TRIRuMainLoopTimer*) {
  fTimerKeepAlive->SetEnabled(false);
  if (fDesativado) return;
  auto segundos =
      std::chrono::duration_cast<std::chrono::seconds>(Now() - fUltimoComando.EnviadoEm).count();
  if (ZEvo().KeepAlive() > segundos)
    LigarKeepAlive();
  else
    VerificarOnLine();
}

void TRIRuZEvoConexao::OnErroTimer(const std::string& msg) {
  ZEvo().GravaLog(ToWin1252("Terminal: " + fIP + " - Erro: " + msg), false);
}

// ---- TRIRuZEvoConexoes -----------------------------------------------------

TRIRuZEvoConexoes::~TRIRuZEvoConexoes() {
  AssertMainThread("TRIRuZEvoConexoes::~TRIRuZEvoConexoes");
  Clear();
}

TRIRuZEvoConexao* TRIRuZEvoConexoes::NovaSessao(const std::string& AIP, uint64_t aSessao,
                                                TBlockSocket* aSocket) {
  AssertMainThread("TRIRuZEvoConexoes::NovaSessao");
  if (GetConexao(AIP)) throw Exception("Conexão com: " + AIP + " já existe");
  fItens.push_back(std::make_unique<TRIRuZEvoConexao>(this, AIP, aSessao, aSocket));
  TRIRuZEvoConexao* c = fItens.back().get();
  fPorIP[AIP] = c;
  if (aSessao != 0) fPorSessao[aSessao] = c;
  return c;
}

void TRIRuZEvoConexoes::Remove(const std::string& AIP) {
  AssertMainThread("TRIRuZEvoConexoes::Remove");
  auto achado = fPorIP.find(AIP);
  if (achado == fPorIP.end()) return;
  TRIRuZEvoConexao* alvo = achado->second;
  fPorIP.erase(achado);
  if (alvo->Sessao() != 0) fPorSessao.erase(alvo->Sessao());
  for (auto it = fItens.begin(); it != fItens.end(); ++it) {
    if (it->get() != alvo) continue;
    std::unique_ptr<TRIRuZEvoConexao> c = std::move(*it);
    fItens.erase(it);
    c->Desativar();
    fDescartados.push_back(std::move(c));
    if (!fLiberacaoAgendada) {
      Vida::Testemunha vivo = fVida.Observar();
      fLiberacaoAgendada = Post([this, vivo] {
        if (!!vivo) LiberarDescartados();
      });
      if (!fLiberacaoAgendada) LiberarDescartados();  // no main loop to defer to
    }
    return;
  }
}

TRIRuZEvoConexao* TRIRuZEvoConexoes::GetConexao(const std::string& aIP) const {
  AssertMainThread("TRIRuZEvoConexoes::GetConexao");
  if (aIP.empty()) return nullptr;
  auto it = fPorIP.find(aIP);
  return it == fPorIP.end() ? nullptr : it->second;
}

TRIRuZEvoConexao* TRIRuZEvoConexoes::PorSessao(uint64_t aSessao) const {
  AssertMainThread("TRIRuZEvoConexoes::PorSessao");
  auto it = fPorSessao.find(aSessao);
  return it == fPorSessao.end() ? nullptr : it->second;
}

void TRIRuZEvoConexoes::LiberarDescartados() {
  fLiberacaoAgendada = false;
  while (!fDescartados.empty()) {
    std::unique_ptr<TRIRuZEvoConexao> c = std::move(fDescartados.back());
    fDescartados.pop_back();
    c.reset();
  }
}

void TRIRuZEvoConexoes::Clear() {
  AssertMainThread("TRIRuZEvoConexoes::Clear");
  LiberarDescartados();
  fPorIP.clear();
  fPorSessao.clear();
  while (!fItens.empty()) {
    std::unique_ptr<TRIRuZEvoConexao> c = std::move(fItens.back());
    fItens.pop_back();
    c.reset();
  }
}

}  // namespace zevo
