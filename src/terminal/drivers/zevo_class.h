#pragma once
// Terminal protocol drivers: the command list they fill and their common base.
//
// A driver turns display operations into the bytes of one terminal model and
// cuts the bytes a terminal sends back into answers. It does no I/O: every
// operation appends TRIRuZEvoComando entries to the command list it is handed,
// and the connection's queue sends them. Drivers keep no state besides their
// model name and owner, and are used on the main thread only (each operation
// checks it on entry in builds with main-thread checks).
//
// TRIRuZEvoClass is also the driver in use while no model is chosen: every
// operation it lacks raises zevo::Exception "Metodo: <name>, não implementada
// em: <model>" and appends nothing.
#include <deque>
#include <string>

#include "util/bytes.h"

namespace zevo {

// One queued command. TimeOut: 0 send and continue; > 0 wait up to that many
// ms for the terminal's answer; < 0 wait as for the absolute value, and hold
// the next command until that long after this one was sent. Tag: 0 plain,
// 1 weight request, 2 on-line check.
struct TRIRuZEvoComando {
  Bytes Comando;
  int TimeOut = 0;
  int Tag = 0;
};

// What one cut answer is, as far as its protocol can tell: typed keys, the
// bytes of a scale behind the terminal, or either.
enum class TRIRuZEvoTipoResposta { Indefinida, Tecla, Balanca };

// Bytes a keypad sends: digits, the separators "." and ",", Enter (CR, LF)
// and the erase and reset keys (BS, ESC, DC2, DEL).
bool EhByteDeTeclado(char c);
// Not empty, and every byte a keypad byte.
bool SoTeclado(const Bytes& b);

// An ordered list of commands that owns them; removing an entry frees it.
class TRIRuZEvoComandos {
 public:
  // Appends a command with Tag 0 and returns its position.
  int New(const Bytes& aComando, int aTimeOut);
  int Add(const TRIRuZEvoComando& c);
  void Insert(int index, const TRIRuZEvoComando& c);
  void Delete(int index);
  void Clear() { fItens.clear(); }
  int Count() const { return static_cast<int>(fItens.size()); }
  bool Empty() const { return fItens.empty(); }
  TRIRuZEvoComando& Objects(int i) { return fItens.at(static_cast<size_t>(i)); }
  const TRIRuZEvoComando& Objects(int i) const { return fItens.at(static_cast<size_t>(i)); }

 private:
  std::deque<TRIRuZEvoComando> fItens;
};

// What a driver reads from (and, for PMTG, writes to) the terminal server that
// owns it. The terminal server implements it.
class TRIRuZEvoOwner {
 public:
  virtual ~TRIRuZEvoOwner() = default;
  virtual int TimeOut() const = 0;
  virtual int DisplayColunas() const = 0;
  virtual int DisplayLinhas() const = 0;
  virtual int KeepAlive() const = 0;
  virtual void SetKeepAlive(int seconds) = 0;
  virtual const Bytes& TerminadorAsc() const = 0;
  virtual const Bytes& TerminadorBalancaAsc() const = 0;
};

class TRIRuZEvoClass {
 public:
  // Throws "Essa Classe deve ser instanciada por TRIRuZEvo" without an owner.
  explicit TRIRuZEvoClass(TRIRuZEvoOwner* aOwner);
  virtual ~TRIRuZEvoClass() = default;
  TRIRuZEvoClass(const TRIRuZEvoClass&) = delete;
  TRIRuZEvoClass& operator=(const TRIRuZEvoClass&) = delete;

  virtual void ComandoBackSpace(TRIRuZEvoComandos& Comandos);
  virtual void ComandoBeep(TRIRuZEvoComandos& Comandos, int aTempo);
  virtual void ComandoBoasVindas(TRIRuZEvoComandos& Comandos);
  virtual void ComandoDeslocarCursor(TRIRuZEvoComandos& Comandos, int aValue);
  virtual void ComandoDeslocarLinha(TRIRuZEvoComandos& Comandos, int aValue);
  virtual void ComandoEco(TRIRuZEvoComandos& Comandos, const Bytes& aValue);
  virtual void ComandoEnviarParaParalela(TRIRuZEvoComandos& Comandos, const Bytes& aDados);
  virtual void ComandoEnviarParaSerial(TRIRuZEvoComandos& Comandos, const Bytes& aDados,
                                       unsigned char aSerial);
  virtual void ComandoEnviarTexto(TRIRuZEvoComandos& Comandos, const Bytes& aTexto);
  virtual void ComandoOnline(TRIRuZEvoComandos& Comandos);
  virtual void ComandoPosicionarCursor(TRIRuZEvoComandos& Comandos, int aLinha, int aColuna);
  virtual void ComandoLimparDisplay(TRIRuZEvoComandos& Comandos);
  virtual void ComandoLimparLinha(TRIRuZEvoComandos& Comandos, int aLinha);
  // Strips the framing of one answer: empty for ACK/NAK, STX and ETX removed.
  virtual Bytes InterpretarResposta(const Bytes& aRecebido);
  // Cuts one answer off the front of ABuffer (up to and including the
  // terminator); empty when no complete answer is there.
  virtual Bytes ExtrairResposta(Bytes& ABuffer, bool LendoPeso);

  // The bytes of a scale behind the terminal in one cut answer, for the
  // recognition of a weight nobody asked for (the written rule: the answer's
  // data ends with the scale terminator). The base has no framing of its own
  // (VT100 passes the scale's bytes through as they are): the answer itself.
  // A framed protocol takes its frame off (and with it a scale's own STX and
  // ETX when the terminal passes them unframed); PMTG keeps only serial data.
  virtual Bytes DadosDeBalanca(const Bytes& aResposta);
  // Whether serial data comes in messages of its own (PMTG): then the weight
  // is read from DadosDeBalanca of what was gathered; otherwise from the raw
  // bytes gathered.
  virtual bool SeparaTeclasDeSerial() const { return false; }
  // What one cut answer is. The base (VT100, raw bytes): a raw STX never
  // comes from a keypad, so an answer that starts with it is a scale's; up
  // to kMaxTeclasNumaRajada keypad bytes are keys; anything else, a longer
  // burst of digits included, could be either.
  static constexpr size_t kMaxTeclasNumaRajada = 4;
  // Whether the protocol's keys can never be taken for a scale's bytes
  // (framed keys, key messages). The base's raw keys can: while a scale's
  // answer is under way, raw keypad bytes belong to it.
  virtual bool TeclasInconfundiveis() const { return false; }
  virtual TRIRuZEvoTipoResposta ClassificarResposta(const Bytes& aResposta);
  // An answer left unfinished in the buffer for a whole quiet time: what of
  // it is delivered now, taken off the buffer. The base keeps waiting for
  // the terminator (nothing); a framed protocol delivers the frame's bytes.
  virtual Bytes ExtrairIncompleta(Bytes& ABuffer);
  // How long an unfinished answer may wait for the rest before that (ms; 0:
  // the connection's quiet time).
  virtual int EsperaIncompletaMs() const { return 0; }

  // Keeps only backspace and the printable bytes 0x20..0x7E.
  static Bytes LimparConteudoParaEnviarEcho(const Bytes& aString);

  const std::string& ModeloStr() const { return fpModeloStr; }
  int TimeOut() const { return fpOwner->TimeOut(); }
  TRIRuZEvoOwner* Owner() const { return fpOwner; }

 protected:
  [[noreturn]] void DisparaErroNaoImplementado(const std::string& NomeMetodo) const;
  // Takes the whole buffer (an unfinished answer delivered as it is).
  static Bytes TudoDoBuffer(Bytes& ABuffer) {
    Bytes r;
    r.swap(ABuffer);
    return r;
  }

  std::string fpModeloStr;
  TRIRuZEvoOwner* fpOwner;
};

}  // namespace zevo
