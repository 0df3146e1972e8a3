#include "util/leitura_enquadrada.h"

#include <utility>

#include "util/prazo.h"

namespace zevo {

namespace {

// One read's gathered bytes and its way out: on every end other than a whole
// frame they go back to the source or are dropped, an exception included.
class Acumulado {
 public:
  Acumulado(FonteBytes& fonte, const RegrasLeitura& regras)
      : fonte_(fonte), regras_(regras), prazo_(Prazo::DoTimeout(regras.Timeout)) {}
  Acumulado(const Acumulado&) = delete;
  Acumulado& operator=(const Acumulado&) = delete;
  ~Acumulado() {
    if (!entregue_ && regras_.DevolverNaFalha && !dados_.empty())
      fonte_.Devolver(std::move(dados_));
  }

  // One packet onto the gathered bytes.
  bool Ler() {
    const int espera = regras_.TempoPorPacote ? regras_.Timeout : prazo_.Restante();
    return fonte_.LerPacote(espera, dados_);
  }
  bool TempoAcabou() const { return !regras_.TempoPorPacote && prazo_.Venceu(); }
  Bytes& Dados() { return dados_; }
  // The frame is the first n bytes; from `resto` on they go back.
  Bytes Entregar(size_t n, size_t resto) {
    entregue_ = true;
    if (resto < dados_.size()) fonte_.Devolver(dados_.substr(resto));
    dados_.resize(n);
    return std::move(dados_);
  }
  // Gathered bytes dropped whatever the rules say.
  void Descartar() {
    entregue_ = true;
    dados_.clear();
  }

 private:
  FonteBytes& fonte_;
  const RegrasLeitura& regras_;
  const Prazo prazo_;
  Bytes dados_;
  bool entregue_ = false;
};

}  // namespace

FimLeitura LerAteTerminador(FonteBytes& fonte, const Bytes& Terminador, const RegrasLeitura& regras,
                            Bytes& Resultado) {
  Resultado.clear();
  if (Terminador.empty()) return FimLeitura::Lida;
  Acumulado acc(fonte, regras);
  for (;;) {
    // Only the tail that could still hold the start of a terminator is
    // searched again.
    const size_t tinha = acc.Dados().size();
    const size_t de = tinha >= Terminador.size() ? tinha - Terminador.size() + 1 : 0;
    if (!acc.Ler()) return FimLeitura::FalhaDaFonte;
    const size_t pos = acc.Dados().find(Terminador, de);
    if (pos != Bytes::npos) {
      Resultado = acc.Entregar(pos, pos + Terminador.size());
      return FimLeitura::Lida;
    }
    if (regras.Limite > 0 && acc.Dados().size() > regras.Limite) {
      acc.Descartar();  // bounded memory: what was gathered is dropped
      return FimLeitura::LongaDemais;
    }
    if (acc.TempoAcabou()) return FimLeitura::TempoEsgotado;
  }
}

FimLeitura LerQuantidade(FonteBytes& fonte, size_t Quantidade, const RegrasLeitura& regras,
                         Bytes& Resultado) {
  Resultado.clear();
  if (Quantidade == 0) return FimLeitura::Lida;
  Acumulado acc(fonte, regras);
  while (acc.Dados().size() < Quantidade) {
    if (!acc.Ler()) return FimLeitura::FalhaDaFonte;
    if (acc.Dados().size() < Quantidade && acc.TempoAcabou()) return FimLeitura::TempoEsgotado;
  }
  Resultado = acc.Entregar(Quantidade, Quantidade);
  return FimLeitura::Lida;
}

}  // namespace zevo
