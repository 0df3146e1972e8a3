/*
 * Runs the status page's main-thread side: Preparar installs the collector and hands the terminal
 * server its log rotation and limits, then Iniciar publishes a first snapshot, starts the page
 * server and schedules the periodic snapshot and watchdog posts. Each tick collects a snapshot,
 * samples the hour's history into it and publishes it. Every posted lambda captures an observer of
 * vida_, so once Parar expires it, pending ticks and log lines do nothing.
 */
#include "app/status_servico.h"

#include "app/config_log.h"
#include "app/principal.h"
#include "app/servico.h"
#include "runtime/main_thread.h"
#include "runtime/main_thread_capability.h"
#include "util/metricas.h"

#ifndef ZEVO_VERSAO
#define ZEVO_VERSAO "0.0.0"
#endif

namespace zevo {

ServicoStatus::ServicoStatus(TFrmPrincipal& frm, Metricas* metricas)
    : frm_(frm),
      metricas_(metricas ? *metricas : Metricas::Global()),
      coletor_(frm, metricas_, ZEVO_VERSAO),
      servidor_(publicador_, metricas ? *metricas : Metricas::Global()) {}

ServicoStatus::~ServicoStatus() {
  ConfirmarThreadPrincipal("ServicoStatus::~ServicoStatus");
  Parar();
}

void ServicoStatus::Preparar() {
  AssertMainThread("ServicoStatus::Preparar");
  coletor_.Instalar();
  // Bad keys were refused (and are reported) when the settings were read.
  AplicarRotacaoLog(frm_.Configuracao().Rotacao, frm_.RIRuZEvo1());
  AplicarLimitesConexao(frm_.Configuracao().Limites, frm_.RIRuZEvo1());
}

void ServicoStatus::Iniciar() {
  AssertMainThread("ServicoStatus::Iniciar");
  Publicar();
  const ConfiguracaoMicro& c = frm_.Configuracao();
  if (c.Status.empty()) {
    frm_.AdicionarLog("Página de status desligada");
  } else if (!c.ComProblema("Status")) {
    const EnderecoStatus& e = c.StatusEndereco;
    // The page's refusal summaries (at most one line every few seconds) come
    // from its network thread and go to the window log on this thread.
    servidor_.DefinirLog([this, vivo = vida_.Observar()](const std::string& linha) {
      Post([this, vivo, linha] {
        ConfirmarThreadPrincipal("ServicoStatus: log da página");
        if (vivo) frm_.AdicionarLog(linha);
      });
    });
    std::string erro;
    if (servidor_.Iniciar(e, c.StatusToken, erro)) {
      porta_ = servidor_.Porta();
      std::string host = e.Host.find(':') != std::string::npos ? "[" + e.Host + "]" : e.Host;
      frm_.AdicionarLog("Página de status: http://" + host + ":" + std::to_string(porta_) + "/");
    } else {
      frm_.AdicionarLog(erro);
    }
  } else {
    // Its problem is already in the log (FormCreate).
    frm_.AdicionarLog("Página de status não iniciada");
  }
  // Scheduled whether or not the page started, so snapshots and watchdog kicks continue.
  Agendar();
  uint64_t wd = IntervaloWatchdogUs();
  if (wd > 0) {
    // Kicked at half the interval, as systemd advises.
    int ms = static_cast<int>(wd / 2000);
    AgendarWatchdog(ms < 1 ? 1 : ms);
  }
}

void ServicoStatus::Parar() {
  AssertMainThread("ServicoStatus::Parar");
  // Expired before stopping the server so no tick or log post acts during or after shutdown.
  vida_.Encerrar();
  servidor_.Parar();
  porta_ = 0;
}

void ServicoStatus::Publicar() {
  AssertMainThread("ServicoStatus::Publicar");
  auto s = std::make_shared<StatusServidor>(coletor_.Coletar());
  size_t n = s->Terminais.size();
  historico_.Amostrar(metricas_, static_cast<int>(n));
  s->Historico = historico_.Minutos();
  bool ativo = s->Ativo;
  publicador_.Publicar(std::move(s));
  // ultimoTerminais_ starts at SIZE_MAX, so the first snapshot always notifies.
  if (n != ultimoTerminais_ || ativo != ultimoAtivo_) {
    ultimoTerminais_ = n;
    ultimoAtivo_ = ativo;
    NotificarStatus(ativo ? std::to_string(n) +
                                (n == 1 ? " terminal conectado" : " terminais conectados")
                          : std::string("Servidor inativo"));
  }
}

void ServicoStatus::Agendar() {
  PostDelayed(kPeriodoMs, [this, vivo = vida_.Observar()] {
    ConfirmarThreadPrincipal("ServicoStatus::Agendar");
    if (!vivo) return;
    try {
      Publicar();
    } catch (const std::exception& e) {
      frm_.AdicionarLog(std::string("Erro no retrato de status: ") + e.what());
    }
    // Rescheduled even after an exception, so one failed snapshot does not end the loop.
    Agendar();
  });
}

void ServicoStatus::AgendarWatchdog(int intervalo_ms) {
  // Kicks now, then once per interval.
  NotificarWatchdog();
  PostDelayed(intervalo_ms, [this, vivo = vida_.Observar(), intervalo_ms] {
    ConfirmarThreadPrincipal("ServicoStatus::AgendarWatchdog");
    if (!vivo) return;
    AgendarWatchdog(intervalo_ms);
  });
}

}  // namespace zevo
