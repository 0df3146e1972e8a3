#pragma once
// TRIRuZEvo: the terminal server the application talks to.
//
// It owns a TCP server, one connection record per terminal address and one
// protocol driver chosen by Modelo. Display operations are addressed by the
// terminal's IP text; each asks the driver for protocol commands, appends them
// to that terminal's queue and starts the queue. What terminals type arrives as
// OnRecebeDados, with an echo chosen by EchoMode. Every step goes to the
// communication log (ArqLog, Windows-1252, or OnGravarLog).
//
// Threads. Main thread only: properties, operations, destruction. All events
// are raised on the main thread (the TCP server hands its events over, the
// connection timers run on the main loop). Operations on an empty or blank
// address are ignored. Nothing here waits for a terminal or the disk: output
// is queued on the connection (a terminal that reads nothing is disconnected
// once its queue passes its limit) and log lines go to the log writer thread.
//
// Sessions. Every TCP connection is a session with the number the TCP server
// gave it at accept; the connection records are found by that number (and
// by address, normalised once at accept). An event of a session that has no
// record any more finds nothing and does nothing, by construction. The *Sessao
// events carry the number with the public ones' arguments, so that an
// application can tell a terminal's new session from its old one.
//
// One session per address. A new connection from an address that already has
// one takes over: the old connection is closed, OnDesconecta is raised for
// the old session (Erro -2, "Substituída por nova conexão") before OnConecta
// of the new one, the old record (queue, buffer, waits) is dropped, and
// nothing the old connection does later (its data, its own disconnect) reaches
// the application.
//
// Log. Data lines carry at most kMaxDadosLog bytes of payload, then
// "…(+N bytes)" with the number left out. The file rotates at LogTamanhoMax
// bytes keeping LogArquivos old files. A line about one terminal is also kept
// in that connection's bounded ring of recent lines.
//
// Screens. Every command handed to a terminal's socket feeds the display
// model of its connection record (TRIRuZEvoConexao::Tela), on the main thread
// as it is queued, so the record always holds the screen the terminal shows.
//
// Text. Texts given to EnviarTexto are UTF-8 and travel as Windows-1252 bytes;
// data, commands and answers are byte strings used as they are.
//
// Errors raise zevo::Exception with the component's own messages.
//
// Weights (zevo_peso.cpp). SolicitarPeso asks the scale on a terminal's serial
// port for a weight without waiting: the request of the linked scale's model
// (Balanca) is wrapped for the serial port by the driver and queued; the
// answer, or -9 after TimeOut ms, comes later as OnRecebePeso. Balanca is held
// as a weak reference: a scale component destroyed while linked reads as
// none, so its owner needs no unlink call (SetBalanca(nullptr) also unlinks).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/tcp_server.h"
#include "terminal/drivers/zevo_class.h"
#include "terminal/zevo_conexao.h"
#include "util/bytes.h"

namespace zevo {

class TRIRuBAL;

enum class TRIRuZEvoModelo : uint8_t { mtrNenhum, mtrVT100, mtrStxEtx, mtrPMTG, mtrSB100 };
enum class TRIRuZEvoEchoMode { mdeNormal, mdeNone, mdePassword };

// "mdeNormal", "mdeNone" or "mdePassword".
std::string EchoModeNome(TRIRuZEvoEchoMode m);

using TRIRuZEvoConecta = std::function<void(const std::string& IP)>;
using TRIRuZEvoDesconecta =
    std::function<void(const std::string& IP, int Erro, const std::string& ErroDesc)>;
using TRIRuZEvoRecebeDados =
    std::function<void(const std::string& IP, const Bytes& Recebido, TRIRuZEvoEchoMode& EchoMode)>;
using TRIRuZEvoRecebeOnLine =
    std::function<void(const std::string& IP, bool Conectado, const Bytes& RepostaOnLine)>;
using TRIRuZEvoRecebePeso = std::function<void(const std::string& IP, double PesoRecebido)>;
// ALogLine is UTF-8; setting Tratado keeps the line out of ArqLog.
using TRIRuGravarLog = std::function<void(const std::string& ALogLine, bool& Tratado)>;

// A connected terminal's session, as plain values.
struct TRIRuZEvoTerminalConectado {
  std::string IP;
  std::chrono::system_clock::time_point ConectadoEm{};
  std::chrono::system_clock::time_point UltimaAtividade{};
};

class TRIRuZEvo : public TRIRuZEvoOwner {
 public:
  // Payload bytes kept in one data line of the communication log.
  static constexpr size_t kMaxDadosLog = 256;

  TRIRuZEvo();
  ~TRIRuZEvo() override;
  TRIRuZEvo(const TRIRuZEvo&) = delete;
  TRIRuZEvo& operator=(const TRIRuZEvo&) = delete;

  // ---- properties ----
  const std::string& ArqLog() const { return fArqLog; }
  void SetArqLog(const std::string& v) { fArqLog = v; }
  TRIRuZEvoEchoMode EchoMode() const { return fEchoMode; }
  void SetEchoMode(TRIRuZEvoEchoMode v) { fEchoMode = v; }
  std::string IP() const;
  void SetIP(const std::string& v);
  char PasswordChar() const { return fPasswordChar; }
  void SetPasswordChar(char v) { fPasswordChar = v; }
  std::string Port() const;
  void SetPort(const std::string& v);
  const std::string& Terminador() const { return fTerminador; }
  void SetTerminador(const std::string& v);
  const std::string& TerminadorBalanca() const { return fTerminadorBalanca; }
  void SetTerminadorBalanca(const std::string& v);
  int TimeOut() const override;
  void SetTimeOut(int v);
  int WaitInterval() const { return fWaitInterval; }
  void SetWaitInterval(int v);
  TRIRuZEvoModelo Modelo() const { return fModelo; }
  void SetModelo(TRIRuZEvoModelo v);
  int DisplayLinhas() const override { return fDisplayLinhas; }
  void SetDisplayLinhas(int v) { fDisplayLinhas = v; }
  int DisplayColunas() const override { return fDisplayColunas; }
  void SetDisplayColunas(int v) { fDisplayColunas = v; }
  int KeepAlive() const override { return fKeepAlive; }
  void SetKeepAlive(int seconds) override { fKeepAlive = seconds; }

  // Connection limits and keep-alive, passed to the TCP server (see there):
  // the most terminals at once (default 1000), the addresses and subnets
  // allowed ("" = everyone), keep-alive idle/interval seconds and probes, the
  // pending output that closes a connection and how long a terminal may take
  // none of it (ms).
  int MaxConexoes() const { return fTCPServer->MaxConexoes(); }
  void SetMaxConexoes(int v) { fTCPServer->SetMaxConexoes(v); }
  std::string Permitidos() const { return fTCPServer->Permitidos(); }
  void SetPermitidos(const std::string& v) { fTCPServer->SetPermitidos(v); }
  int KeepAliveOcioso() const { return fTCPServer->KeepAliveOcioso(); }
  void SetKeepAliveOcioso(int s) { fTCPServer->SetKeepAliveOcioso(s); }
  int KeepAliveIntervalo() const { return fTCPServer->KeepAliveIntervalo(); }
  void SetKeepAliveIntervalo(int s) { fTCPServer->SetKeepAliveIntervalo(s); }
  int KeepAliveSondas() const { return fTCPServer->KeepAliveSondas(); }
  void SetKeepAliveSondas(int n) { fTCPServer->SetKeepAliveSondas(n); }
  size_t MaxSaidaPendente() const { return fTCPServer->MaxSaidaPendente(); }
  void SetMaxSaidaPendente(size_t v) { fTCPServer->SetMaxSaidaPendente(v); }
  int TempoSemEnvio() const { return fTCPServer->TempoSemEnvio(); }
  void SetTempoSemEnvio(int ms) { fTCPServer->SetTempoSemEnvio(ms); }
  // Rotation of the communication log: size limit in bytes (default 10 MiB,
  // 0 = never) and old files kept (default 5).
  uint64_t LogTamanhoMax() const { return fLogTamanhoMax; }
  void SetLogTamanhoMax(uint64_t v);
  int LogArquivos() const { return fLogArquivos; }
  void SetLogArquivos(int v);
  // Whether each connection keeps its last log lines (TRIRuZEvoConexao::
  // Linhas), with or without a log file; on by default.
  bool LinhasPorTerminal() const { return fLinhasPorTerminal; }
  void SetLinhasPorTerminal(bool v) { fLinhasPorTerminal = v; }
  // The recent log lines of an address, kept across its sessions; null for
  // an address no line named.
  std::shared_ptr<LinhasRecentes> LinhasDoEndereco(const std::string& ip) const;
  static constexpr size_t kMaxEnderecosComLinhas = 1024;

  bool Ativo() const;
  void SetAtivo(bool v) { v ? Ativar() : Desativar(); }
  // The terminals connected now, one per address, in order of connection.
  std::vector<TRIRuZEvoTerminalConectado> TerminaisConectados();
  // Every live TCP connection, in order of connection, with its address;
  // unlike TerminaisConectados it also lists an old connection that a newer
  // one from its address took over, until that connection's thread has ended
  // (so an address may repeat).
  std::vector<TRIRuZEvoTerminalConectado> ConexoesVivas();
  const Bytes& CmdEnviado() const { return fCmdEnviado; }
  TRIRuZEvoConexoes& Conexoes() { return *fConexoes; }
  TRIRuZEvoClass& ZEvo() { return *fZEvo; }
  const std::string& ModeloStr() const { return fZEvo->ModeloStr(); }
  TRIRuTCPServer& TCPServer() { return *fTCPServer; }
  const Bytes& TerminadorAsc() const override { return fTerminadorAsc; }
  const Bytes& TerminadorBalancaAsc() const override { return fTerminadorBalancaAsc; }
  // The linked scale component (only its model is read; it is never opened);
  // none when it was never linked or has been destroyed since. Linking sets
  // its device's port to "USB".
  std::shared_ptr<TRIRuBAL> Balanca() const { return fBalanca.lock(); }
  void SetBalanca(const std::shared_ptr<TRIRuBAL>& Value);

  // ---- events ----
  TRIRuZEvoConecta OnConecta;
  TRIRuZEvoDesconecta OnDesconecta;
  TRIRuZEvoRecebeDados OnRecebeDados;
  TRIRuZEvoRecebeOnLine OnRecebeOnLine;
  TRIRuZEvoRecebePeso OnRecebePeso;
  TRIRuGravarLog OnGravarLog;
  // The same events with the session number first; raised right after the
  // public one of the same delivery (with the echo mode that one left).
  std::function<void(uint64_t Sessao, const std::string& IP)> OnConectaSessao;
  std::function<void(uint64_t Sessao, const std::string& IP, int Erro, const std::string& ErroDesc)>
      OnDesconectaSessao;
  std::function<void(uint64_t Sessao, const std::string& IP, const Bytes& Recebido,
                     TRIRuZEvoEchoMode& EchoMode)>
      OnRecebeDadosSessao;
  std::function<void(uint64_t Sessao, const std::string& IP, double PesoRecebido)>
      OnRecebePesoSessao;

  // ---- operations ----
  void BackSpace(const std::string& aIP);
  // aTempo 0 means 500 ms.
  void Beep(const std::string& aIP, int aTempo);
  void DeslocarCursor(const std::string& aIP, int aValue);
  void DeslocarLinha(const std::string& aIP, int aValue);
  void EnviarParaParalela(const std::string& aIp, const Bytes& aDados);
  void EnviarParaSerial(const std::string& aIP, const Bytes& aDados, int aSerial);
  void EnviarTexto(const std::string& aIP, const std::string& aTexto);
  void LimparDisplay(const std::string& aIP);
  void LimparLinha(const std::string& aIP, int aLinha);
  void PosicionarCursor(const std::string& aIP, int aLinha, int aColuna);
  // Queues raw bytes (no answer awaited). Raises when inactive.
  void EnviarComando(const std::string& aIP, const Bytes& ACmd);
  // Answers through OnRecebeOnLine (at once when the address has no record).
  void VerificarOnline(const std::string& aIP);
  // Asks the scale on serial port aSerial (from 1) of the terminal for a
  // weight; the answer arrives through OnRecebePeso. Raises without Balanca,
  // for aSerial <= 0, for an unknown address, and when the driver cannot
  // address a serial port.
  void SolicitarPeso(const std::string& aIP, int aSerial);
  // Closes the terminal's socket; the disconnect arrives as an event.
  void Desconectar(const std::string& aIP);
  // Ends the TCP session with that reason (its disconnect event carries it);
  // nothing when the session has no record.
  void EncerrarSessao(uint64_t aSessao, int Erro, const std::string& ErroDesc);
  // Queues the echo of typed data as a delivery would (cleaned, as
  // PasswordChar in mdePassword, nothing in mdeNone): for an application that
  // takes keys later than they arrived and echoes them then.
  void Ecoar(const std::string& aIP, const Bytes& aDados, TRIRuZEvoEchoMode aModo);
  // The session number of the address's record (0 for none).
  uint64_t SessaoDe(const std::string& aIP) const;
  void Ativar();
  void Desativar();
  // aString is Windows-1252; Traduz writes unprintable bytes as [CR], [227]...
  void GravaLog(const Bytes& aString, bool Traduz);

  // ---- lookups ----
  TBlockSocket* BuscarSocketPorIP(const std::string& aIP);
  // Trimmed; empty gives none; unknown raises "Socket ['ip'] não encontrado".
  TBlockSocket* EncontrarSocket(const std::string& aIP);
  // Trimmed; empty gives none; unknown raises "Conexão ['ip'] não encontrado".
  TRIRuZEvoConexao* EncontrarConexao(const std::string& aIP);

  // ---- used by the connection records ----
  void DoEnviarComando(const std::string& IP, const Bytes& ACmd);
  void DoRecebeDados(const std::string& IP, const Bytes& DadosRecebidos);
  void DoRecebeOnLine(const std::string& IP, bool Conectado, const Bytes& RespostaOnLine);
  void DoRecebePeso(const std::string& IP, double PesoRecebido);

 private:
  void Log(const std::string& texto);  // untranslated UTF-8 text
  // Keeps a log line in the ring of the terminal it names.
  void AnotarLinha(const Bytes& linha);
  void LogTraduzido(const Bytes& bytes);
  // A data line: prefix (UTF-8) and payload, cut at kMaxDadosLog bytes.
  void LogDados(const std::string& prefixo, const Bytes& dados);
  void AplicarConfigLog();
  void CheckInativo() const;
  // Logs the operation, then runs fn on the address's queue and starts it.
  void Operacao(const std::string& aIP, const Bytes& log, bool traduz,
                const std::function<void(TRIRuZEvoComandos&)>& fn);
  void ZEVoOnConecta(TBlockSocket* socket, Bytes& Enviar);
  void ZEVoOnDesconecta(TBlockSocket* socket, int Erro, const std::string& ErroDesc);
  void ZEVoOnRecebeDados(TBlockSocket* socket, const Bytes& Recebido, Bytes& Enviar);
  void ZEVoOnRecusa(const std::string& ip, const std::string& motivo);
  void ZEVoOnAviso(const std::string& ip, const std::string& texto);
  void RaiseDesconecta(uint64_t sessao, const std::string& ip, int Erro,
                       const std::string& ErroDesc);

  std::string fArqLog;
  TRIRuZEvoEchoMode fEchoMode = TRIRuZEvoEchoMode::mdeNormal;
  char fPasswordChar = '*';
  std::string fTerminador;
  Bytes fTerminadorAsc;
  std::string fTerminadorBalanca;
  Bytes fTerminadorBalancaAsc;
  int fWaitInterval = 100;
  TRIRuZEvoModelo fModelo = TRIRuZEvoModelo::mtrNenhum;
  int fDisplayLinhas = 4;
  int fDisplayColunas = 20;
  int fKeepAlive = 0;
  Bytes fCmdEnviado;
  // Sessions whose record is gone while their connection thread still runs
  // (taken over by a new connection, or told of by Desativar before the
  // thread's own end): their address, and whether they were taken over.
  struct SessaoEncerrada {
    std::string IP;
    bool Substituida = false;
  };
  std::map<uint64_t, SessaoEncerrada> fEncerradas;
  uint64_t fLogTamanhoMax;
  int fLogArquivos;
  bool fDestruindo = false;
  bool fLinhasPorTerminal = true;
  // The address of the last log line that named a terminal.
  std::string fUltimaLinhaDe;
  // Each address's recent log lines, kept across its sessions (a reconnected
  // terminal's page shows why the last session ended). At most
  // kMaxEnderecosComLinhas addresses; the least recently used one whose
  // terminal is not connected goes first.
  struct LinhasGuardadas {
    std::shared_ptr<LinhasRecentes> Linhas;
    uint64_t UsoEm = 0;
  };
  std::unordered_map<std::string, LinhasGuardadas> fLinhasDe;
  uint64_t fUsoLinhas = 0;
  std::shared_ptr<LinhasRecentes> LinhasDe(const std::string& ip);
  std::weak_ptr<TRIRuBAL> fBalanca;
  std::unique_ptr<TRIRuZEvoConexoes> fConexoes;
  std::unique_ptr<TRIRuTCPServer> fTCPServer;
  std::unique_ptr<TRIRuZEvoClass> fZEvo;
};

}  // namespace zevo
