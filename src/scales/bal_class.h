#pragma once
// TRIRuBALClass: the scale model base, which is also the generic model.
//
// A model object knows one scale protocol: the request bytes it sends, how it
// waits for and reads an answer, and how it turns an answer into kilograms.
// It does its I/O through the port (TRIRuDevice) of the TRIRuBAL that created
// it and owns nothing: the device belongs to the component.
//
// Weights are kilograms, or one of the values that are not weights, named in
// bal_valores.h: 0 no weight, -1 unstable, -2 negative, -9 reading failed,
// -10 overload.
//
// Threads. A model object is driven by the thread that drives its component
// (see bal.h); it holds no locks. LePeso, LeSerial and AguardarRespostaPeso
// block that thread on the device and sleep between request and answer.
//
// Errors. InterpretarRepostaPeso never throws: for any byte string it returns
// one of the model's stated values. LeSerial never lets a port error out (it
// gives -9). SolicitarPeso, Ativar and Desativar pass port errors through.
// The scale log (ArqLOG) is Windows-1252; write failures are ignored.
#include <exception>
#include <string>

#include "util/bytes.h"

namespace zevo {

class TRIRuBAL;
class TRIRuDevice;

class TRIRuBALClass {
 public:
  // Throws "Essa Classe deve ser instanciada por TRIRuBAL" without an owner.
  // Calls the owner's device SetDefaultValues.
  explicit TRIRuBALClass(TRIRuBAL* aOwner);
  virtual ~TRIRuBALClass();
  TRIRuBALClass(const TRIRuBALClass&) = delete;
  TRIRuBALClass& operator=(const TRIRuBALClass&) = delete;

  // Requests and reads until the result is not -1 (unstable) or the time runs
  // out; returns the last result (-1 when the scale never settled).
  virtual double AguardarRespostaPeso(int aMillisecTimeOut, bool aReenviarSolicitarPeso);
  virtual void Ativar();
  virtual void Desativar();
  // Logs the request, empties the port's input and sends ENQ.
  virtual void SolicitarPeso();
  // One reading: fills UltimaResposta and UltimoPesoLido (-9 on a port error).
  virtual void LeSerial(int MillisecTimeOut);
  virtual double LePeso(int MillisecTimeOut);
  // Pure reading of one answer; some models also note what they learnt
  // (layout, divisor, the framed answer) in their own fields.
  virtual double InterpretarRepostaPeso(const Bytes& aResposta);

  const std::string& ModeloStr() const { return fpModeloStr; }
  double UltimoPesoLido() const { return fpUltimoPesoLido; }
  const Bytes& UltimaResposta() const { return fpUltimaResposta; }
  bool Ativo() const { return fpAtivo; }
  const std::string& ArqLOG() const { return fpArqLOG; }
  void SetArqLOG(const std::string& v) { fpArqLOG = v; }
  int PosIni() const { return fpPosIni; }
  void SetPosIni(int v) { fpPosIni = v; }
  int PosFim() const { return fpPosFim; }
  void SetPosFim(int v) { fpPosFim = v; }
  TRIRuDevice* Device() const { return fpDevice; }

  // Appends aString (Windows-1252 bytes) and a line break to ArqLOG; with
  // Traduz unprintable bytes are written as [STX], [CR], [227]...
  void GravaLog(const Bytes& aString, bool Traduz);

 protected:
  // " - hh:nn:ss:zzz TX -> " + the bytes (translated).
  void LogPedido(const Bytes& aPedido);
  // Prefix + "hh:nn:ss:zzz RX <- " + the answer (translated); the base uses
  // " - ", some models "- ".
  void LogResposta(const Bytes& aResposta, const char* prefixo = " - ");
  // "              UltimoPesoLido: " + weight + separador + texto (translated).
  void LogResultado(const Bytes& separadorETexto);
  // Blocks the driving thread.
  static void Esperar(int ms);
  // Whether a read's error only says that nothing arrived in time (a serial
  // or socket time-out), as opposed to a port that failed.
  static bool TempoEsgotado(const std::exception& e);
  // One answer from the port: what arrives within MillisecTimeOut, read on
  // while its model's end has not come and more keeps arriving.
  Bytes LerAteOFim(int MillisecTimeOut);

  TRIRuBAL* fpOwner;
  TRIRuDevice* fpDevice;
  bool fpAtivo = false;
  std::string fpModeloStr;
  double fpUltimoPesoLido = 0;
  Bytes fpUltimaResposta;
  std::string fpArqLOG;
  int fpPosIni = 0;
  int fpPosFim = 0;
};

}  // namespace zevo
