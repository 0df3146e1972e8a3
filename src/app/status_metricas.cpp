#include "app/status_metricas.h"

#include <cstdio>
#include <sstream>

#include "util/metricas.h"

namespace zevo {
namespace {

void EscreverHistograma(std::ostringstream& o, const std::string& nome, const std::string& ajuda,
                        const zevo::Histograma& h) {
  auto l = h.Ler();
  o << "# HELP " << nome << " " << ajuda << "\n# TYPE " << nome << " histogram\n";
  uint64_t acumulado = 0;
  for (size_t i = 0; i < zevo::Histograma::kLimitesMs.size(); ++i) {
    acumulado += l.Baldes[i];
    char le[32];
    std::snprintf(le, sizeof le, "%g", zevo::Histograma::kLimitesMs[i] / 1000.0);
    o << nome << "_bucket{le=\"" << le << "\"} " << acumulado << "\n";
  }
  o << nome << "_bucket{le=\"+Inf\"} " << l.Contagem << "\n";
  char soma[64];
  std::snprintf(soma, sizeof soma, "%.6f", l.SomaMs / 1000.0);
  o << nome << "_sum " << soma << "\n" << nome << "_count " << l.Contagem << "\n";
}

void Valor(std::ostringstream& o, const std::string& nome, const char* tipo,
           const std::string& ajuda, uint64_t v) {
  o << "# HELP " << nome << " " << ajuda << "\n# TYPE " << nome << " " << tipo << "\n"
    << nome << " " << v << "\n";
}

}  // namespace

std::string MetricasPrometheus(const StatusServidor& s, const Metricas& m) {
  std::ostringstream o;
  Valor(o, "zevo_terminais_conectados", "gauge", "Terminais conectados.", s.Terminais.size());
  Valor(o, "zevo_servidor_ativo", "gauge", "1 quando o servidor escuta a porta dos terminais.",
        s.Ativo ? 1 : 0);
  Valor(o, "zevo_teclas_total", "counter", "Teclas (pacotes de dados) recebidas dos terminais.",
        m.Teclas());
  Valor(o, "zevo_itens_gravados_total", "counter", "Itens de comanda gravados.", m.ItensGravados());
  Valor(o, "zevo_erros_banco_total", "counter", "Erros do banco de dados.", m.ErrosBanco());
  Valor(o, "zevo_reconexoes_banco_total", "counter", "Reconexoes ao banco de dados.",
        m.Reconexoes());
  if (m.EstadoBanco() >= 0)
    Valor(o, "zevo_banco_conectado", "gauge", "1 quando o banco de dados esta conectado.",
          static_cast<uint64_t>(m.EstadoBanco()));
  EscreverHistograma(o, "zevo_eco_latencia_segundos",
                     "Tempo entre a chegada da tecla e o eco posto na fila do terminal.", m.Eco());
  EscreverHistograma(o, "zevo_banco_latencia_segundos", "Duracao das operacoes no banco de dados.",
                     m.Banco());
  return o.str();
}

}  // namespace zevo
