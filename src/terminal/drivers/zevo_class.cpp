/*
 * Implements the command list and the base driver. TRIRuZEvoComandos wraps a deque: New and Add
 * append at the end, while Insert and Delete check the index and throw zevo::Exception when it is
 * out of range. The base driver raises the not-implemented error for operations that need a
 * model's own bytes. It builds backspace, echo and clear-line from the virtual ComandoEnviarTexto
 * and ComandoPosicionarCursor, so a derived driver that overrides those two gets them. On the
 * receive side, ExtrairResposta cuts answers at the owner's terminator, InterpretarResposta strips
 * STX/ETX framing, and ClassificarResposta tells keypad bursts apart from a scale's answers.
 */
#include "terminal/drivers/zevo_class.h"

#include "runtime/exception.h"
#include "runtime/main_thread.h"

namespace zevo {

int TRIRuZEvoComandos::New(const Bytes& aComando, int aTimeOut) {
  return Add(TRIRuZEvoComando{aComando, aTimeOut, 0});
}

int TRIRuZEvoComandos::Add(const TRIRuZEvoComando& c) {
  fItens.push_back(c);
  // Count() - 1 is the position of the entry just appended: on an empty list, Add returns 0.
  return Count() - 1;
}

void TRIRuZEvoComandos::Insert(int index, const TRIRuZEvoComando& c) {
  // index == Count() is allowed and appends at the end, the same as Add.
  if (index < 0 || index > Count()) throw Exception("Índice de comando inválido");
  fItens.insert(fItens.begin() + index, c);
}

void TRIRuZEvoComandos::Delete(int index) {
  // Unlike Insert, index == Count() throws here, because there is no entry there to remove.
  if (index < 0 || index >= Count()) throw Exception("Índice de comando inválido");
  fItens.erase(fItens.begin() + index);
}

TRIRuZEvoClass::TRIRuZEvoClass(TRIRuZEvoOwner* aOwner)
    : fpModeloStr("Não Definido"), fpOwner(aOwner) {
  // fpOwner is dereferenced without checks by TimeOut, ComandoLimparLinha and ExtrairResposta, so
  // a null owner is refused here.
  if (!aOwner) throw Exception("Essa Classe deve ser instanciada por TRIRuZEvo");
}

void TRIRuZEvoClass::DisparaErroNaoImplementado(const std::string& NomeMetodo) const {
  throw Exception("Metodo: " + NomeMetodo + ", não implementada em: " + fpModeloStr);
}

void TRIRuZEvoClass::ComandoBackSpace(TRIRuZEvoComandos& Comandos) {
  AssertMainThread("TRIRuZEvoClass::ComandoBackSpace");
  // In the base this raises the not-implemented error naming ComandoEnviarTexto, not
  // ComandoBackSpace. A driver that overrides ComandoEnviarTexto sends backspace as the text byte
  // 0x08.
  ComandoEnviarTexto(Comandos, Bytes(1, '\x08'));
}

void TRIRuZEvoClass::ComandoBeep(TRIRuZEvoComandos&, int) {
  AssertMainThread("TRIRuZEvoClass::ComandoBeep");
  DisparaErroNaoImplementado("ComandoBeep");
}

void TRIRuZEvoClass::ComandoBoasVindas(TRIRuZEvoComandos&) {
  // The base appends nothing and raises no error, so the welcome is a quiet no-op for a driver
  // that does not override it.
  AssertMainThread("TRIRuZEvoClass::ComandoBoasVindas");
}

void TRIRuZEvoClass::ComandoDeslocarCursor(TRIRuZEvoComandos&, int) {
  AssertMainThread("TRIRuZEvoClass::ComandoDeslocarCursor");
  DisparaErroNaoImplementado("ComandoDeslocarCursor");
}

void TRIRuZEvoClass::ComandoDeslocarLinha(TRIRuZEvoComandos&, int) {
  AssertMainThread("TRIRuZEvoClass::ComandoDeslocarLinha");
  DisparaErroNaoImplementado("ComandoDeslocarLinha");
}

void TRIRuZEvoClass::ComandoEco(TRIRuZEvoComandos& Comandos, const Bytes& aValue) {
  AssertMainThread("TRIRuZEvoClass::ComandoEco");
  // The value is filtered first: for example "1\r2" is sent as the text "12".
  ComandoEnviarTexto(Comandos, LimparConteudoParaEnviarEcho(aValue));
}

void TRIRuZEvoClass::ComandoEnviarParaParalela(TRIRuZEvoComandos&, const Bytes&) {
  AssertMainThread("TRIRuZEvoClass::ComandoEnviarParaParalela");
  DisparaErroNaoImplementado("ComandoEnviarParaParalela");
}

void TRIRuZEvoClass::ComandoEnviarParaSerial(TRIRuZEvoComandos&, const Bytes&, unsigned char) {
  AssertMainThread("TRIRuZEvoClass::ComandoEnviarParaSerial");
  DisparaErroNaoImplementado("ComandoEnviarParaSerial");
}

void TRIRuZEvoClass::ComandoEnviarTexto(TRIRuZEvoComandos&, const Bytes&) {
  AssertMainThread("TRIRuZEvoClass::ComandoEnviarTexto");
  DisparaErroNaoImplementado("ComandoEnviarTexto");
}

void TRIRuZEvoClass::ComandoOnline(TRIRuZEvoComandos&) {
  AssertMainThread("TRIRuZEvoClass::ComandoOnline");
}

void TRIRuZEvoClass::ComandoPosicionarCursor(TRIRuZEvoComandos&, int, int) {
  AssertMainThread("TRIRuZEvoClass::ComandoPosicionarCursor");
  DisparaErroNaoImplementado("ComandoPosicionarCursor");
}

void TRIRuZEvoClass::ComandoLimparDisplay(TRIRuZEvoComandos&) {
  AssertMainThread("TRIRuZEvoClass::ComandoLimparDisplay");
  DisparaErroNaoImplementado("ComandoLimparDisplay");
}

void TRIRuZEvoClass::ComandoLimparLinha(TRIRuZEvoComandos& Comandos, int aLinha) {
  AssertMainThread("TRIRuZEvoClass::ComandoLimparLinha");
  // The clear is built from three commands: move to column 0, write DisplayColunas spaces, then
  // move back. A column count of zero or less writes an empty text.
  int colunas = fpOwner->DisplayColunas();
  ComandoPosicionarCursor(Comandos, aLinha, 0);
  ComandoEnviarTexto(Comandos, Bytes(colunas > 0 ? static_cast<size_t>(colunas) : 0, ' '));
  ComandoPosicionarCursor(Comandos, aLinha, 0);
}

Bytes TRIRuZEvoClass::InterpretarResposta(const Bytes& aRecebido) {
  AssertMainThread("TRIRuZEvoClass::InterpretarResposta");
  // An empty answer, or one led by ACK (0x06) or NAK (0x15), carries no data and gives an empty
  // result.
  if (aRecebido.empty() || aRecebido[0] == '\x06' || aRecebido[0] == '\x15') return Bytes();
  Bytes r = aRecebido;
  // Only one leading STX and one trailing ETX are removed. For example STX "12" ETX gives "12",
  // and a lone STX gives an empty result, because the empty() guard stops back() from being read.
  if (r[0] == '\x02') r.erase(0, 1);
  if (!r.empty() && r.back() == '\x03') r.pop_back();
  return r;
}

Bytes TRIRuZEvoClass::ExtrairResposta(Bytes& ABuffer, bool LendoPeso) {
  AssertMainThread("TRIRuZEvoClass::ExtrairResposta");
  // While a weight is being read, the scale's terminator is used instead of the terminal's.
  const Bytes& term = LendoPeso ? fpOwner->TerminadorBalancaAsc() : fpOwner->TerminadorAsc();
  Bytes resposta;
  // With no terminator configured, the whole buffer is one answer and the buffer is left empty.
  if (term.empty()) {
    resposta.swap(ABuffer);
    return resposta;
  }
  // The answer keeps its terminator. With buffer "12\r\n34" and terminator "\r\n", the result is
  // "12\r\n" and "34" stays in the buffer.
  size_t p = ABuffer.find(term);
  // No terminator yet: the buffer is left untouched so the rest can arrive.
  if (p == Bytes::npos) return resposta;
  resposta = ABuffer.substr(0, p + term.size());
  ABuffer.erase(0, p + term.size());
  return resposta;
}

bool EhByteDeTeclado(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == '\r' || c == '\n' || c == '\b' ||
         c == '\x1b' || c == '\x12' || c == '\x7f';
}

bool SoTeclado(const Bytes& b) {
  // Empty input never counts as keys.
  if (b.empty()) return false;
  for (char c : b)
    if (!EhByteDeTeclado(c)) return false;
  return true;
}

Bytes TRIRuZEvoClass::DadosDeBalanca(const Bytes& aResposta) { return aResposta; }

TRIRuZEvoTipoResposta TRIRuZEvoClass::ClassificarResposta(const Bytes& aResposta) {
  if (!aResposta.empty() && aResposta[0] == '\x02') return TRIRuZEvoTipoResposta::Balanca;
  // A keypad sends a key at a time: a short burst of keypad bytes (a quick
  // waiter, an Enter as CR LF) is keys; a longer one of digits is a scale's
  // answer (no one types five keys within one quiet time).
  if (aResposta.size() <= kMaxTeclasNumaRajada && SoTeclado(aResposta))
    return TRIRuZEvoTipoResposta::Tecla;
  // For example "1\r\n" (3 bytes) is Tecla, while "12345" (5 digits, over kMaxTeclasNumaRajada)
  // falls through to here as Indefinida.
  return TRIRuZEvoTipoResposta::Indefinida;
}

// The base leaves the buffer untouched, so an unfinished answer stays there to wait for its
// terminator.
Bytes TRIRuZEvoClass::ExtrairIncompleta(Bytes&) { return Bytes(); }

Bytes TRIRuZEvoClass::LimparConteudoParaEnviarEcho(const Bytes& aString) {
  Bytes r;
  r.reserve(aString.size());
  // Each byte is read as unsigned char, so bytes 0x80 and above compare as large values and are
  // dropped. CR, LF and DEL (0x7F) are dropped too.
  for (unsigned char c : aString)
    if (c == 0x08 || (c >= 0x20 && c <= 0x7E)) r.push_back(static_cast<char>(c));
  return r;
}

}  // namespace zevo
