#include "terminal/drivers/zevo_pmtg.h"

#include "util/riru_util.h"

namespace zevo {

namespace {

constexpr size_t kBloco = 256;

char Byte(int v) { return static_cast<char>(static_cast<unsigned char>(v & 0xFF)); }

// Little-endian unsigned value of up to two bytes at s[pos]; missing bytes
// count as absent (a truncated field reads what is there).
unsigned Le16(const Bytes& s, size_t pos) {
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
  return IntToLEStr(aCmd, 2) + IntToLEStr(static_cast<int>(aParams.size()), 2) + aParams;
}

Bytes TRIRuZEvoPMTG::PrepararCmd(int aCmd, int aValor) {
  return PrepararCmd(aCmd, IntToLEStr(aValor, 4));
}

Bytes TRIRuZEvoPMTG::PrepararCmd(int aCmd, bool aFlag) { return PrepararCmd(aCmd, aFlag ? 1 : 0); }

void TRIRuZEvoPMTG::ComandoBackSpace(TRIRuZEvoComandos& Comandos) {
  Comandos.New(PrepararCmd(33, Bytes()), TimeOut());
}

void TRIRuZEvoPMTG::ComandoBeep(TRIRuZEvoComandos& Comandos, int aTempo) {
  Comandos.New(PrepararCmd(93, true), -aTempo);
  Comandos.New(PrepararCmd(93, false), TimeOut());
}

void TRIRuZEvoPMTG::ComandoBoasVindas(TRIRuZEvoComandos& Comandos) {
  Comandos.New(PrepararCmd(3, Bytes()), TimeOut());
}

void TRIRuZEvoPMTG::ComandoDeslocarCursor(TRIRuZEvoComandos& Comandos, int aValue) {
  Comandos.New(PrepararCmd(43, Bytes{'\0', Byte(aValue)}), TimeOut());
}

void TRIRuZEvoPMTG::ComandoDeslocarLinha(TRIRuZEvoComandos& Comandos, int aValue) {
  Comandos.New(PrepararCmd(43, Bytes{Byte(aValue), '\0'}), TimeOut());
}

void TRIRuZEvoPMTG::ComandoEco(TRIRuZEvoComandos& Comandos, const Bytes& aValue) {
  Bytes resto = LimparConteudoParaEnviarEcho(aValue);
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
  for (size_t pos = 0; pos < aDados.size(); pos += kBloco) {
    Bytes bloco = aDados.substr(pos, kBloco);
    char contagem = Byte(static_cast<int>(bloco.size()));
    bloco.resize(kBloco, '\0');
    Comandos.New(PrepararCmd(aCmd, aPrefixo + bloco + contagem), TimeOut());
  }
}

void TRIRuZEvoPMTG::ComandoEnviarParaParalela(TRIRuZEvoComandos& Comandos, const Bytes& aDados) {
  Blocos(Comandos, 73, Bytes(), aDados);
}

void TRIRuZEvoPMTG::ComandoEnviarParaSerial(TRIRuZEvoComandos& Comandos, const Bytes& aDados,
                                            unsigned char aSerial) {
  Bytes porta(1, Byte(aSerial - 1));
  Comandos.New(PrepararCmd(57, porta + IntToLEStr(1, 4)), TimeOut());
  Blocos(Comandos, 63, porta, aDados);
}

void TRIRuZEvoPMTG::ComandoEnviarTexto(TRIRuZEvoComandos& Comandos, const Bytes& aTexto) {
  Comandos.New(PrepararCmd(51, aTexto + Bytes(1, '\0')), TimeOut());
}

void TRIRuZEvoPMTG::ComandoOnline(TRIRuZEvoComandos& Comandos) {
  Comandos.New(PrepararCmd(1, Bytes()), TimeOut());
}

void TRIRuZEvoPMTG::ComandoPosicionarCursor(TRIRuZEvoComandos& Comandos, int aLinha, int aColuna) {
  Comandos.New(PrepararCmd(41, Bytes{Byte(aLinha), Byte(aColuna)}), TimeOut());
}

void TRIRuZEvoPMTG::ComandoLimparDisplay(TRIRuZEvoComandos& Comandos) {
  Comandos.New(PrepararCmd(39, Bytes()), TimeOut());
}

void TRIRuZEvoPMTG::ComandoLimparLinha(TRIRuZEvoComandos& Comandos, int aLinha) {
  Comandos.New(PrepararCmd(55, Bytes(1, Byte(aLinha))), TimeOut());
}

Bytes TRIRuZEvoPMTG::InterpretarResposta(const Bytes& aRecebido) {
  Bytes resposta;
  size_t pos = 0;
  while (pos + 1 < aRecebido.size()) {
    unsigned cmd = Le16(aRecebido, pos);
    unsigned n = Le16(aRecebido, pos + 2);
    Bytes params = pos + 4 < aRecebido.size() ? aRecebido.substr(pos + 4, n) : Bytes();
    if (cmd == 2 && n == 0) {
      resposta += "OnLine";
    } else if (cmd == 29 && n >= 1) {
      resposta += params;
    } else if (cmd == 61 && n >= 1 && !params.empty()) {
      size_t c = static_cast<unsigned char>(params.back());
      if (params.size() > 1) resposta += params.substr(1, c);
    }
    pos += n + 4;
  }
  return resposta;
}

Bytes TRIRuZEvoPMTG::ExtrairResposta(Bytes& ABuffer, bool) {
  if (ABuffer.size() < 4) return Bytes();
  size_t total = Le16(ABuffer, 2) + 4;
  if (ABuffer.size() < total) return Bytes();
  Bytes msg = ABuffer.substr(0, total);
  ABuffer.erase(0, total);
  return msg;
}

}  // namespace zevo
