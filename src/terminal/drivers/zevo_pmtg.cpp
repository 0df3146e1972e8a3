/*
 * Drives PMTG terminals. Each display operation frames one message with PrepararCmd (command
 * number, parameter length, parameters) and appends it with the owner's TimeOut. Beep and serial
 * output append more than one message. Blocos splits serial and parallel data into fixed padded
 * blocks, each with a count byte. On the receive side, ExtrairResposta cuts messages by their
 * length field alone. Conteudo then walks one or more concatenated messages and collects the
 * on-line reply, keys and serial data. InterpretarResposta and DadosDeBalanca differ only in
 * whether they keep the keys, and ClassificarResposta decides by the first command number.
 */
#include "terminal/drivers/zevo_pmtg.h"

#include "runtime/main_thread.h"
#include "terminal/drivers/pmtg_protocolo.h"
#include "util/riru_util.h"

namespace zevo {

namespace {

using pmtg::kTamanhoBloco;
using pmtg::kTamanhoCabecalho;

// Keeps the low eight bits: 256 becomes 0x00 and -1 becomes 0xFF.
char Byte(int v) { return static_cast<char>(static_cast<unsigned char>(v & 0xFF)); }

// Little-endian unsigned value of up to two bytes at s[pos]; missing bytes
// count as absent (a truncated field reads what is there).
unsigned Le16(const Bytes& s, size_t pos) {
  // A position past the end reads as 0, and a lone last byte reads as its own value, with no high
  // byte.
  unsigned v = 0;
  if (pos < s.size()) v = static_cast<unsigned char>(s[pos]);
  if (pos + 1 < s.size()) v |= static_cast<unsigned>(static_cast<unsigned char>(s[pos + 1])) << 8;
  return v;
}

}  // namespace

TRIRuZEvoPMTG::TRIRuZEvoPMTG(TRIRuZEvoOwner* aOwner) : TRIRuZEvoClass(aOwner) {
  fpModeloStr = "PMTG";
  if (fpOwner->KeepAlive() == 0) fpOwner->SetKeepAlive(15);
}

Bytes TRIRuZEvoPMTG::PrepararCmd(int aCmd, const Bytes& aParams) {
  // The header comes first, then the parameters. For example, ComandoEnviarTexto with "AB" gives
  // command 0x0033, length 3, then 'A', 'B', 0x00.
  return IntToLEStr(aCmd, 2) + IntToLEStr(static_cast<int>(aParams.size()), 2) + aParams;
}

Bytes TRIRuZEvoPMTG::PrepararCmd(int aCmd, int aValor) {
  // The value travels as a 4-byte parameter, so the length field is always 4.
  return PrepararCmd(aCmd, IntToLEStr(aValor, 4));
}

// The flag is sent as the 32-bit value 1 or 0.
Bytes TRIRuZEvoPMTG::PrepararCmd(int aCmd, bool aFlag) { return PrepararCmd(aCmd, aFlag ? 1 : 0); }

void TRIRuZEvoPMTG::ComandoBackSpace(TRIRuZEvoComandos& Comandos) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoBackSpace");
  Comandos.New(PrepararCmd(pmtg::kBackSpace, Bytes()), TimeOut());
}

void TRIRuZEvoPMTG::ComandoBeep(TRIRuZEvoComandos& Comandos, int aTempo) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoBeep");
  // A negative TimeOut holds the following beep-off until aTempo ms after beep-on is sent. With
  // aTempo 0 the TimeOut is 0, so the beep-off follows at once.
  Comandos.New(PrepararCmd(pmtg::kBeep, true), -aTempo);
  Comandos.New(PrepararCmd(pmtg::kBeep, false), TimeOut());
}

void TRIRuZEvoPMTG::ComandoBoasVindas(TRIRuZEvoComandos& Comandos) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoBoasVindas");
  Comandos.New(PrepararCmd(pmtg::kBoasVindas, Bytes()), TimeOut());
}

void TRIRuZEvoPMTG::ComandoDeslocarCursor(TRIRuZEvoComandos& Comandos, int aValue) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoDeslocarCursor");
  // Same command as ComandoDeslocarLinha with the offsets swapped: line offset 0, column offset
  // aValue. A negative offset goes as its low eight bits (-1 becomes 0xFF).
  Comandos.New(PrepararCmd(pmtg::kDeslocarCursor, Bytes{'\0', Byte(aValue)}), TimeOut());
}

void TRIRuZEvoPMTG::ComandoDeslocarLinha(TRIRuZEvoComandos& Comandos, int aValue) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoDeslocarLinha");
  Comandos.New(PrepararCmd(pmtg::kDeslocarCursor, Bytes{Byte(aValue), '\0'}), TimeOut());
}

void TRIRuZEvoPMTG::ComandoEco(TRIRuZEvoComandos& Comandos, const Bytes& aValue) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoEco");
  Bytes resto = LimparConteudoParaEnviarEcho(aValue);
  // Each backspace becomes a message of its own between text messages. "AB\bC" gives text "AB",
  // backspace, text "C". A leading backspace or two in a row appends an empty text message,
  // holding only 0x00.
  while (!resto.empty()) {
    size_t bs = resto.find('\x08');
    ComandoEnviarTexto(Comandos, resto.substr(0, bs));
    if (bs == Bytes::npos) break;
    ComandoBackSpace(Comandos);
    resto.erase(0, bs + 1);
  }
}

void TRIRuZEvoPMTG::Blocos(TRIRuZEvoComandos& Comandos, int aCmd, const Bytes& aPrefixo,
                           const Bytes& aDados) {
  // Empty data appends nothing. For 300 bytes, the first block holds 256 bytes with count
  // Byte(256) = 0x00, and the second holds 44 bytes padded to 256 with count 44. Each message's
  // parameters are the prefix, 256 bytes and one count byte.
  for (size_t pos = 0; pos < aDados.size(); pos += kTamanhoBloco) {
    Bytes bloco = aDados.substr(pos, kTamanhoBloco);
    char contagem = Byte(static_cast<int>(bloco.size()));
    bloco.resize(kTamanhoBloco, '\0');
    Comandos.New(PrepararCmd(aCmd, aPrefixo + bloco + contagem), TimeOut());
  }
}

void TRIRuZEvoPMTG::ComandoEnviarParaParalela(TRIRuZEvoComandos& Comandos, const Bytes& aDados) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoEnviarParaParalela");
  Blocos(Comandos, pmtg::kDadosParalela, Bytes(), aDados);
}

void TRIRuZEvoPMTG::ComandoEnviarParaSerial(TRIRuZEvoComandos& Comandos, const Bytes& aDados,
                                            unsigned char aSerial) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoEnviarParaSerial");
  // aSerial is 1-based and the wire index is 0-based. aSerial 0 becomes Byte(-1) = 0xFF. Every
  // call sends the open command before the data blocks.
  Bytes porta(1, Byte(aSerial - 1));
  Comandos.New(PrepararCmd(pmtg::kAbrirSerial, porta + IntToLEStr(1, 4)), TimeOut());
  Blocos(Comandos, pmtg::kDadosSerial, porta, aDados);
}

void TRIRuZEvoPMTG::ComandoEnviarTexto(TRIRuZEvoComandos& Comandos, const Bytes& aTexto) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoEnviarTexto");
  // The text is followed by a 0x00 terminator.
  Comandos.New(PrepararCmd(pmtg::kEnviarTexto, aTexto + Bytes(1, '\0')), TimeOut());
}

void TRIRuZEvoPMTG::ComandoOnline(TRIRuZEvoComandos& Comandos) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoOnline");
  Comandos.New(PrepararCmd(pmtg::kOnline, Bytes()), TimeOut());
}

void TRIRuZEvoPMTG::ComandoPosicionarCursor(TRIRuZEvoComandos& Comandos, int aLinha, int aColuna) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoPosicionarCursor");
  Comandos.New(PrepararCmd(pmtg::kPosicionarCursor, Bytes{Byte(aLinha), Byte(aColuna)}), TimeOut());
}

void TRIRuZEvoPMTG::ComandoLimparDisplay(TRIRuZEvoComandos& Comandos) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoLimparDisplay");
  Comandos.New(PrepararCmd(pmtg::kLimparDisplay, Bytes()), TimeOut());
}

void TRIRuZEvoPMTG::ComandoLimparLinha(TRIRuZEvoComandos& Comandos, int aLinha) {
  AssertMainThread("TRIRuZEvoPMTG::ComandoLimparLinha");
  // One kLimparLinha message replaces the base's position, spaces, position sequence.
  Comandos.New(PrepararCmd(pmtg::kLimparLinha, Bytes(1, Byte(aLinha))), TimeOut());
}

namespace {
// What the messages carry for the caller, in order: the on-line reply, typed
// keys and serial data (soSerial: the serial data alone). A truncated
// message gives what is there of it.
Bytes Conteudo(const Bytes& mensagens, bool soSerial) {
  Bytes resposta;
  size_t pos = 0;
  // The loop runs while a command number can be read. A single trailing byte is skipped.
  while (pos + 1 < mensagens.size()) {
    unsigned cmd = Le16(mensagens, pos);
    unsigned n = Le16(mensagens, pos + 2);
    // substr clips n to what is there, so a truncated message gives its partial parameters.
    Bytes params = pos + kTamanhoCabecalho < mensagens.size()
                       ? mensagens.substr(pos + kTamanhoCabecalho, n)
                       : Bytes();
    if (cmd == pmtg::kRespostaOnline && n == 0) {
      if (!soSerial) resposta += "OnLine";
    } else if (cmd == pmtg::kTeclas && n >= 1) {
      if (!soSerial) resposta += params;
    } else if (cmd == pmtg::kDadosRecebidosSerial && n >= 1 && !params.empty()) {
      // The count byte is the last byte present, and the data starts after the port index. For
      // port 0 with "12.5" padded to 256 and count 4, the result is "12.5". A count larger than
      // the data is clipped by substr.
      size_t c = static_cast<unsigned char>(params.back());
      if (params.size() > 1) resposta += params.substr(1, c);
    }
    // Any other command, such as an acknowledgement, adds nothing but is still stepped over by its
    // length field.
    pos += n + kTamanhoCabecalho;
  }
  return resposta;
}
}  // namespace

Bytes TRIRuZEvoPMTG::InterpretarResposta(const Bytes& aRecebido) {
  AssertMainThread("TRIRuZEvoPMTG::InterpretarResposta");
  return Conteudo(aRecebido, false);
}

Bytes TRIRuZEvoPMTG::DadosDeBalanca(const Bytes& aResposta) {
  AssertMainThread("TRIRuZEvoPMTG::DadosDeBalanca");
  return Conteudo(aResposta, true);
}

TRIRuZEvoTipoResposta TRIRuZEvoPMTG::ClassificarResposta(const Bytes& aResposta) {
  // With fewer than two bytes there is no command number to read.
  if (aResposta.size() < 2) return TRIRuZEvoTipoResposta::Indefinida;
  const unsigned cmd = Le16(aResposta, 0);
  if (cmd == pmtg::kDadosRecebidosSerial) return TRIRuZEvoTipoResposta::Balanca;
  if (cmd == pmtg::kTeclas) return TRIRuZEvoTipoResposta::Tecla;
  return TRIRuZEvoTipoResposta::Indefinida;
}

Bytes TRIRuZEvoPMTG::ExtrairIncompleta(Bytes& ABuffer) {
  AssertMainThread("TRIRuZEvoPMTG::ExtrairIncompleta");
  // ExtrairResposta has already cut every complete message, so what remains begins with the
  // unfinished one.
  return TudoDoBuffer(ABuffer);
}

Bytes TRIRuZEvoPMTG::ExtrairResposta(Bytes& ABuffer, bool) {
  AssertMainThread("TRIRuZEvoPMTG::ExtrairResposta");
  // With buffer 33 00 03 00 'A' 'B', the total is 3 + 4 = 7 but the size is 6, so nothing is cut
  // and the buffer waits. LendoPeso is not used: weight arrives in serial messages framed the same
  // way.
  if (ABuffer.size() < kTamanhoCabecalho) return Bytes();
  size_t total = Le16(ABuffer, 2) + kTamanhoCabecalho;
  if (ABuffer.size() < total) return Bytes();
  Bytes msg = ABuffer.substr(0, total);
  ABuffer.erase(0, total);
  return msg;
}

}  // namespace zevo
