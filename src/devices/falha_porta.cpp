/*
 * Maps a port exception to its failure kind; only a serial or socket time-out code gives
 * TempoEsgotado.
 */
#include "devices/falha_porta.h"

#include "devices/serial_port.h"
#include "net/block_socket.h"

namespace zevo {

TFalhaPorta TipoFalhaPorta(const std::exception& e) {
  if (const auto* s = dynamic_cast<const ESerialError*>(&e))
    return s->ErrorCode == ErrTimeout ? TFalhaPorta::TempoEsgotado : TFalhaPorta::Outra;
  if (const auto* s = dynamic_cast<const ESocketError*>(&e))
    return s->ErrorCode == WSAETIMEDOUT ? TFalhaPorta::TempoEsgotado : TFalhaPorta::Outra;
  // Any other exception type counts as Outra.
  return TFalhaPorta::Outra;
}

}  // namespace zevo
