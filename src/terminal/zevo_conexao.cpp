#include "terminal/zevo_conexao.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/exception.h"
#include "runtime/main_thread.h"
#include "scales/bal.h"
#include "terminal/zevo.h"
#include "util/riru_util.h"

namespace zevo {

namespace {
constexpr int kIntervaloFila = 10;
}

// ---- TRIRuZEvoConexao ------------------------------------------------------

TRIRuZEvoConexao::TRIRuZEvoConexao(TRIRuZEvoConexoes* aOwner, const std::string& AIP)
    : fIP(AIP), fConexoes(aOwner) {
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
  Clear();
}

TRIRuZEvoConexao::~TRIRuZEvoConexao() {
  AssertMainThread("TRIRuZEvoConexao::~TRIRuZEvoConexao");
  Desativar();
  fVivo.reset();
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

bool TRIRuZEvoConexao::EsperandoResposta() const { return fTimerTimeOut->Enabled(); }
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
  auto agora = SteadyClock::now();
  if (agora >= fRetidoAte) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(fRetidoAte - agora).count();
  return static_cast<int>(std::max<long long>(ms, 1));
}

void TRIRuZEvoConexao::LigarFilaDeComandos() {
  AssertMainThread("TRIRuZEvoConexao::LigarFilaDeComandos");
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
  if (fUltimoComando.TimeOut != 0) {
    fTimerTimeOut->SetInterval(std::abs(fUltimoComando.TimeOut));
    fTimerTimeOut->SetEnabled(true);
  }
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
  std::weak_ptr<int> vivo = fVivo;
  do {
    TRIRuZEvoComando cmd = fComandos.Objects(0);
    fUltimoComando.Clear();
    fUltimoComando.Comando = cmd.Comando;
    fUltimoComando.TimeOut = cmd.TimeOut;
    fUltimoComando.Tag = cmd.Tag;
    fUltimoComando.EnviadoEm = Now();
    fRetidoAte =
        cmd.TimeOut < 0
            ? SteadyClock::now() + std::chrono::milliseconds(-static_cast<long long>(cmd.TimeOut))
            : SteadyClock::time_point{};
    fComandos.Delete(0);
    try {
      ZEvo().DoEnviarComando(fIP, cmd.Comando);
    } catch (const std::exception& e) {
      if (vivo.expired()) return;
      OnErroTimer(e.what());
    }
    if (vivo.expired() || fDesativado) return;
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
  if (espera > 0) {
    fTimerWaitBuffer->SetInterval(espera);
    fTimerWaitBuffer->SetEnabled(true);
  } else {
    OnBufferWaitDone(nullptr);
  }
}

// TratarRespostaPeso and TratarTimeOutPeso: see zevo_peso.cpp.

void TRIRuZEvoConexao::OnBufferWaitDone(TRIRuMainLoopTimer*) {
  fTimerWaitBuffer->SetEnabled(false);
  if (fDesativado) return;
  std::weak_ptr<int> vivo = fVivo;
  TRIRuZEvoClass& driver = ZEvo().ZEvo();
  Bytes resposta = driver.ExtrairResposta(fBuffer, false);
  while (!resposta.empty()) {
    fUltimoComando.Resposta = resposta;
    fUltimoComando.RespostaEm = Now();
    fUltimoComando.RespostaTratada = driver.InterpretarResposta(resposta);
    if (!fUltimoComando.RespostaTratada.empty()) {
      fTimerTimeOut->SetEnabled(false);
      try {
        if (TratarRespostaPeso()) {
          // taken by the weight path
        } else if (fUltimoComando.Tag == 2) {
          fUltimoComando.Tag = 0;
          fConectado = true;
          ZEvo().DoRecebeOnLine(fIP, true, Trim(fUltimoComando.RespostaTratada));
        } else {
          ZEvo().DoRecebeDados(fIP, fUltimoComando.RespostaTratada);
        }
      } catch (const std::exception& e) {
        // The next answers and the queue still go on.
        if (vivo.expired()) return;
        OnErroTimer(e.what());
      }
      if (vivo.expired() || fDesativado) return;
    } else {
      // An acknowledgement ends the wait of a plain command; a weight or
      // on-line request keeps waiting for its real answer.
      fTimerTimeOut->SetEnabled(fUltimoComando.Tag > 0);
    }
    resposta = driver.ExtrairResposta(fBuffer, false);
  }
  if (fBuffer.size() < kMaxBuffer) fBufferEstourado = false;
  LigarFilaDeComandos();
}

void TRIRuZEvoConexao::OnTimeOutResposta(TRIRuMainLoopTimer*) {
  fTimerTimeOut->SetEnabled(false);
  if (fDesativado) return;
  std::weak_ptr<int> vivo = fVivo;
  fUltimoComando.Resposta = fBuffer;
  fUltimoComando.RespostaEm = Now();
  try {
    if (fUltimoComando.Tag == 1) {
      TratarTimeOutPeso();
    } else if (fUltimoComando.Tag == 2) {
      fConectado = false;
      ZEvo().DoRecebeOnLine(fIP, false, Trim(fBuffer));
    }
  } catch (const std::exception& e) {
    if (vivo.expired()) return;
    OnErroTimer(e.what());
  }
  if (vivo.expired() || fDesativado) return;
  fBuffer.clear();
  fBufferEstourado = false;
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

TRIRuZEvoConexao* TRIRuZEvoConexoes::New(const std::string& AIP) {
  AssertMainThread("TRIRuZEvoConexoes::New");
  if (GetConexao(AIP)) throw Exception("Conexão com: " + AIP + " já existe");
  fItens.push_back(std::make_unique<TRIRuZEvoConexao>(this, AIP));
  return fItens.back().get();
}

void TRIRuZEvoConexoes::Remove(const std::string& AIP) {
  AssertMainThread("TRIRuZEvoConexoes::Remove");
  for (auto it = fItens.begin(); it != fItens.end(); ++it) {
    if ((*it)->IP() != AIP) continue;
    std::unique_ptr<TRIRuZEvoConexao> c = std::move(*it);
    fItens.erase(it);
    c->Desativar();
    fDescartados.push_back(std::move(c));
    if (!fLiberacaoAgendada) {
      std::weak_ptr<int> vivo = fVivo;
      fLiberacaoAgendada = Post([this, vivo] {
        if (!vivo.expired()) LiberarDescartados();
      });
      if (!fLiberacaoAgendada) LiberarDescartados();  // no main loop to defer to
    }
    return;
  }
}

TRIRuZEvoConexao* TRIRuZEvoConexoes::GetConexao(const std::string& aIP) const {
  AssertMainThread("TRIRuZEvoConexoes::GetConexao");
  if (aIP.empty()) return nullptr;
  for (const auto& c : fItens)
    if (c->IP() == aIP) return c.get();
  return nullptr;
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
  while (!fItens.empty()) {
    std::unique_ptr<TRIRuZEvoConexao> c = std::move(fItens.back());
    fItens.pop_back();
    c.reset();
  }
}

}  // namespace zevo
