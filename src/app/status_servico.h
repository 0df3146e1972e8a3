#pragma once
// ServicoStatus: what the main loop does for the outside world while the
// server runs: every kPeriodoMs it builds a snapshot of the controller and
// publishes it for the status page; under systemd it sends STATUS when the
// number of terminals changes and kicks the watchdog.
//
// Each snapshot also samples the last hour's ring (HistoricoStatus), so the
// charts' minutes follow the main loop's clock.
//
// Main thread only (it reads the controller). Its periodic work runs as
// delayed posts on the installed dispatcher (the headless loop or the
// window's), so a stalled main thread stops both the snapshots and the
// watchdog kicks, and systemd restarts the service. Destroy it (or Parar)
// before the controller.
#include <cstdint>
#include <memory>
#include <string>

#include "app/status_historico.h"
#include "app/status_servidor.h"
#include "app/status_snapshot.h"
#include "runtime/main_thread_capability.h"
#include "runtime/vida.h"

namespace zevo {

class TFrmPrincipal;
class Metricas;

class ServicoStatus {
 public:
  static constexpr int kPeriodoMs = 500;

  // metricas: the process's (Metricas::Global()) unless a test passes its own.
  explicit ServicoStatus(TFrmPrincipal& frm, Metricas* metricas = nullptr);
  ~ServicoStatus();
  ServicoStatus(const ServicoStatus&) = delete;
  ServicoStatus& operator=(const ServicoStatus&) = delete;

  // Wraps the controller's data handler (keys per terminal) and hands the
  // terminal server the settings' log rotation and connection limits; call
  // once the controller exists and before it activates.
  void Preparar() MAIN_THREAD_ONLY;
  // Publishes the first snapshot, starts the page on the settings' "Status"
  // address ("StatusToken" when it is not loopback) and the periodic work.
  // What happened to the page goes to the window log.
  void Iniciar() MAIN_THREAD_ONLY;
  void Parar() MAIN_THREAD_ONLY;

  // The page's port (0 when it is off or could not start).
  int PortaStatus() const { return porta_; }
  PublicadorStatus& Publicador() { return publicador_; }
  // Builds and publishes one snapshot now; it also samples the last hour's
  // charts.
  void Publicar() MAIN_THREAD_ONLY;
  // The clock the charts' minutes are measured by: the main loop's, when it
  // has one of its own (a test's ManualClock). Call before Iniciar; it must
  // outlive this service.
  void DefinirRelogio(const LoopClock* relogio) MAIN_THREAD_ONLY {
    historico_.DefinirRelogio(relogio);
  }

 private:
  void Agendar() MAIN_THREAD_ONLY;
  void AgendarWatchdog(int intervalo_ms) MAIN_THREAD_ONLY;

  TFrmPrincipal& frm_;
  Metricas& metricas_;
  ColetorStatus coletor_;
  HistoricoStatus historico_;
  PublicadorStatus publicador_;
  ServidorStatus servidor_;
  int porta_ = 0;
  size_t ultimoTerminais_ = SIZE_MAX;
  bool ultimoAtivo_ = false;
  // Expires at Parar or destruction: the scheduled ticks then do nothing.
  Vida vida_;
};

}  // namespace zevo
