/*
 * Builds the Prometheus text exposition. Each family gets HELP and TYPE lines, then its samples.
 * Valor writes one unlabeled sample, PorRotulo writes one sample per key of a sorted map, and
 * EscreverHistograma writes cumulative buckets, sum and count. Terminal and daily gauges come from
 * the snapshot; counters and histograms come from Metricas.
 */
#include "app/status_metricas.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "util/metricas.h"

namespace zevo {
namespace {

// A HELP text: backslash and line feed escaped.
std::string EscaparAjuda(const std::string& s) {
  std::string r;
  for (char c : s) {
    // HELP text escapes only backslash and line feed.
    if (c == '\\')
      r += "\\\\";
    else if (c == '\n')
      r += "\\n";
    else
      r += c;
  }
  return r;
}

// A label value: backslash, double quote and line feed escaped.
std::string EscaparRotulo(const std::string& s) {
  // Label values also escape the double quote, which would otherwise end the value.
  std::string r;
  for (char c : s) {
    if (c == '\\')
      r += "\\\\";
    else if (c == '"')
      r += "\\\"";
    else if (c == '\n')
      r += "\\n";
    else
      r += c;
  }
  return r;
}

void Familia(std::ostringstream& o, const std::string& nome, const char* tipo,
             const std::string& ajuda) {
  o << "# HELP " << nome << " " << EscaparAjuda(ajuda) << "\n# TYPE " << nome << " " << tipo
    << "\n";
}

void Valor(std::ostringstream& o, const std::string& nome, const char* tipo,
           const std::string& ajuda, uint64_t v) {
  Familia(o, nome, tipo, ajuda);
  o << nome << " " << v << "\n";
}

// One gauge with one label, a sample per value of the label.
void PorRotulo(std::ostringstream& o, const std::string& nome, const std::string& ajuda,
               const char* rotulo, const std::map<std::string, uint64_t>& contagens) {
  Familia(o, nome, "gauge", ajuda);
  // std::map walks its keys in sorted order, so samples keep the same order between scrapes.
  for (const auto& [valor, n] : contagens)
    o << nome << "{" << rotulo << "=\"" << EscaparRotulo(valor) << "\"} " << n << "\n";
}

void EscreverHistograma(std::ostringstream& o, const std::string& nome, const std::string& ajuda,
                        const zevo::Histograma& h) {
  auto l = h.Ler();
  Familia(o, nome, "histogram", ajuda);
  uint64_t acumulado = 0;
  // Prometheus buckets are cumulative while Histograma counts per bucket, so each le line adds its
  // own count to a running sum. Bounds are stored in milliseconds and written in seconds with %g,
  // so a 250 ms bound becomes le="0.25".
  for (size_t i = 0; i < zevo::Histograma::kLimitesMs.size(); ++i) {
    acumulado += l.Baldes[i];
    char le[32];
    std::snprintf(le, sizeof le, "%g", zevo::Histograma::kLimitesMs[i] / 1000.0);
    o << nome << "_bucket{le=\"" << le << "\"} " << acumulado << "\n";
  }
  // +Inf carries the total count, which includes observations above the last bound.
  o << nome << "_bucket{le=\"+Inf\"} " << l.Contagem << "\n";
  char soma[64];
  // The sum is converted from milliseconds to seconds to match the _seconds unit.
  std::snprintf(soma, sizeof soma, "%.6f", l.SomaMs / 1000.0);
  o << nome << "_sum " << soma << "\n" << nome << "_count " << l.Contagem << "\n";
}

}  // namespace

std::string MetricasPrometheus(const StatusServidor& s, const Metricas& m) {
  std::ostringstream o;
  Valor(o, "zevo_terminais_conectados", "gauge", "Terminais conectados.", s.Terminais.size());

  // Every step is always there (0 when no terminal is at it), so a series
  // does not vanish when the last terminal leaves its step.
  std::map<std::string, uint64_t> etapas{
      {"Operador", 0}, {"Comanda", 0}, {"Item", 0}, {"Quantidade", 0}, {"Nenhuma", 0}};
  // The configured model is always there too.
  std::map<std::string, uint64_t> modelos;
  // The configured model gets a sample of 0 even when no terminal uses it.
  if (!s.Modelo.empty()) modelos[s.Modelo] = 0;
  for (const auto& t : s.Terminais) {
    std::string etapa = NomeEtapa(t.Estado);
    // An empty step name counts under Nenhuma; a name outside the preset keys gets its own sample.
    ++etapas[etapa.empty() ? "Nenhuma" : etapa];
    if (!t.Modelo.empty()) ++modelos[t.Modelo];
  }
  PorRotulo(o, "zevo_terminais_etapa",
            "Terminais conectados em cada etapa do pedido (Nenhuma: ainda sem etapa).", "etapa",
            etapas);
  PorRotulo(o, "zevo_terminais_modelo", "Terminais conectados por protocolo (modelo).", "modelo",
            modelos);

  Valor(o, "zevo_servidor_ativo", "gauge", "1 quando o servidor escuta a porta dos terminais.",
        s.Ativo ? 1 : 0);
  // A negative uptime is written as 0, since the value is unsigned.
  Valor(o, "zevo_tempo_ativo_seconds", "gauge", "Segundos desde o início do programa.",
        s.SegundosAtivo > 0 ? static_cast<uint64_t>(s.SegundosAtivo) : 0);
  Valor(o, "zevo_teclas_total", "counter", "Teclas (pacotes de dados) recebidas dos terminais.",
        m.Teclas());
  Valor(o, "zevo_itens_gravados_total", "counter", "Itens de comanda gravados.", m.ItensGravados());
  Valor(o, "zevo_itens_hoje", "gauge", "Itens de comanda gravados hoje (dia local).", s.ItensHoje);
  Valor(o, "zevo_comandas_hoje", "gauge", "Comandas distintas com item gravado hoje (dia local).",
        s.ComandasHoje);
  Valor(o, "zevo_erros_banco_total", "counter", "Erros do banco de dados.", m.ErrosBanco());
  Valor(o, "zevo_reconexoes_banco_total", "counter", "Reconexões ao banco de dados.",
        m.Reconexoes());
  // A negative EstadoBanco leaves this family out entirely instead of reporting a value.
  if (m.EstadoBanco() >= 0)
    Valor(o, "zevo_banco_conectado", "gauge", "1 quando o banco de dados está conectado.",
          static_cast<uint64_t>(m.EstadoBanco()));
  EscreverHistograma(o, "zevo_eco_latencia_seconds",
                     "Tempo entre a chegada da tecla e o eco posto na fila do terminal.", m.Eco());
  EscreverHistograma(o, "zevo_banco_latencia_seconds", "Duração das operações no banco de dados.",
                     m.Banco());
  return o.str();
}

}  // namespace zevo
