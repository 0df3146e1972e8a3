/*
 * Copies the already checked log rotation and connection limit values onto the terminal server,
 * one setter per field, without checking them again.
 */
#include "app/config_log.h"

#include "terminal/zevo.h"

namespace zevo {

void AplicarRotacaoLog(const RotacaoLog& r, TRIRuZEvo& zevo) {
  zevo.SetLogTamanhoMax(r.TamanhoBytes);
  zevo.SetLogArquivos(r.Arquivos);
}

void AplicarLimitesConexao(const LimitesConexao& l, TRIRuZEvo& zevo) {
  zevo.SetMaxConexoes(l.MaxConexoes);
  zevo.SetPermitidos(l.Permitidos);
  zevo.SetKeepAliveOcioso(l.KeepAliveOcioso);
  zevo.SetKeepAliveIntervalo(l.KeepAliveIntervalo);
  zevo.SetKeepAliveSondas(l.KeepAliveSondas);
}

}  // namespace zevo
