#pragma once
// The status page's Prometheus text, made from a snapshot and the metrics.
// A pure function of its arguments; any thread.
#include <string>

#include "app/status_snapshot.h"

namespace zevo {

class Metricas;

std::string MetricasPrometheus(const StatusServidor& s, const Metricas& m);

}  // namespace zevo
