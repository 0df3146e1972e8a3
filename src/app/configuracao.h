#pragma once
// ConfiguracaoMicro: every key of the settings file's [Micro] section, read
// and checked in one place, as one struct of plain values with their
// defaults. Start-up, --check, the window and the status page take their
// values from it. A key that is present but bad gives exactly one message
// (Portuguese, naming the key or quoting the value) and keeps its default;
// a missing key keeps its default silently.
//
// Keys, their defaults and ranges:
//   Modelo         the window's model list text: "mtrNenhum", "mtrVT100",
//                  "mtrSTX/ETX", "mtrPMTG", "mtrSB100" (default "mtrVT100");
//                  another text leaves the list without a selection
//   Porta          the terminals' TCP port, 1 to 65535 (default "6550")
//   Echo           "mdeNormal", "mdeNone", "mdePassword" (default "mdeNormal")
//   Time           the time-out in ms, a 32-bit integer (default "5000")
//   Grava          "1" chooses "Mesa"; anything else "Pré-Venda"
//   BalancaModelo, BalancaSerial   weighing at the table (default off); a
//                  model that cannot work through a terminal is reported
//   BalancaPesoMaximo  the largest weight offered as a quantity (kg; 30)
// Section [Portas]: COMn=path lines map port names to device paths.
//   TempoTrava     seconds a transaction waits for a record lock (1 to 3600; 3)
//   ConexoesBanco  database workers, each with its own attachment (1 to 16; 4)
//   LogTamanhoMB, LogArquivos, MaxConexoes, Permitidos, KeepAliveOcioso,
//   KeepAliveIntervalo, KeepAliveSondas   see config_log.h
//   Status         the status page's "host:port" ("" turns it off;
//                  default 127.0.0.1:6551)
//   StatusToken    the page's token, required off loopback
//   AvisoReconexao "1": a terminal that comes back within 10 minutes of a
//                  session that ended with an item in flight is told what
//                  was recorded (default "0": the greeting as always)
//
// The window's fields (Modelo, Porta, Echo, Time) keep the text the file
// holds, as the window shows it, even when it is bad: "Ativar" refuses a bad
// one with the same message. Any thread: plain values; reading opens the file.
#include <cstdint>
#include <string>
#include <vector>

namespace zevo {

// The settings fields of the window, as the user sees and edits them.
struct CamposConfiguracao {
  int cbModelo = 1;  // position in ListaModelos(): -1 none
  std::string edPorta = "6550";
  int cbEchoMode = 0;  // position in ListaEcho(): -1 none
  std::string edTimeout = "5000";
  std::string edTerminador;  // not stored in the settings file
  bool GravaMesa = false;    // "Salvar Venda como:" "Mesa" (true) or "Pré-Venda"
  // Weighing at the table: the scale model ("" off) and the terminal's
  // serial port of the scale, from 1.
  std::string BalancaModelo;
  std::string BalancaSerial;
  // The largest weight offered as a quantity (kg; "" the default).
  std::string BalancaPesoMaximo;
};

// The communication log's rotation (LogTamanhoMB, LogArquivos).
struct RotacaoLog {
  uint64_t TamanhoBytes = 10ull * 1024 * 1024;
  int Arquivos = 5;
};

// Who may connect and how dead peers are found.
struct LimitesConexao {
  int MaxConexoes = 1000;
  std::string Permitidos;  // the valid items, comma separated; empty: everyone
  int KeepAliveOcioso = 20;
  int KeepAliveIntervalo = 5;
  int KeepAliveSondas = 3;
};

// The status page's address when the settings file has no "Status" key.
inline constexpr const char* kStatusPadrao = "127.0.0.1:6551";
inline constexpr int kTempoTravaPadrao = 3;     // seconds
inline constexpr int kConexoesBancoPadrao = 4;  // database workers

struct EnderecoStatus {
  std::string Host;
  int Porta = 0;
};

struct ProblemaConfiguracao {
  std::string Chave;  // the key; empty for the file as a whole
  std::string Texto;  // the message
};

struct ConfiguracaoMicro {
  std::string Arquivo;
  bool Existe = false;  // the file was there

  CamposConfiguracao Campos;
  // The Modelo text as written (the preset's text when the key is missing).
  std::string ModeloTexto = "mtrVT100";

  int TempoTrava = kTempoTravaPadrao;
  int ConexoesBanco = kConexoesBancoPadrao;
  RotacaoLog Rotacao;
  LimitesConexao Limites;

  std::string Status = kStatusPadrao;  // "" off
  EnderecoStatus StatusEndereco;       // parsed; meaningful when Status is not ""
  std::string StatusToken;

  bool AvisoReconexao = false;

  std::vector<ProblemaConfiguracao> Problemas;

  // Whether the key was refused.
  bool ComProblema(const std::string& chave) const;
  // The messages of every key but the window's own (Modelo, Porta, Time),
  // which "Ativar" reports itself; joined with "; ".
  std::string AvisosForaDaJanela() const;
};

// Reads and checks the file. Never throws: an unreadable file reads as one
// without keys and is reported as a problem with an empty key.
ConfiguracaoMicro LerConfiguracaoMicro(const std::string& arquivo);

// The window's list texts, in list order. A model's position is the terminal
// server's model number (TRIRuZEvoModelo): 0 mtrNenhum, 1 mtrVT100,
// 2 mtrStxEtx ("mtrSTX/ETX"), 3 mtrPMTG, 4 mtrSB100.
const std::vector<std::string>& ListaModelosTexto();  // "mtrNenhum", "mtrVT100", ...
const std::vector<std::string>& ListaEchoTexto();     // "mdeNormal", "mdeNone", ...

// The Balança page's scale model list: the "off" choice first (stored as
// ""), then the 28 scale models in the scales library's order. The generic
// model is not offered: it reads no weight through a terminal.
struct OpcaoBalanca {
  // As listed: the model text, with the enumeration name beside it where two
  // models share one ("Urano (balUranoPOP)").
  std::string Texto;
  // What BalancaModelo stores: the model text, or the enumeration name where
  // the text would name another model; "" for off.
  std::string Valor;
  // Why the model cannot weigh through a terminal's serial port, or a note on
  // layouts it reads only in part; "" when neither applies.
  std::string Aviso;
};
inline constexpr const char* kBalancaDesligada = "Desligada";
const std::vector<OpcaoBalanca>& ListaBalancas();
// The list position of a BalancaModelo text (any name the scales library
// takes for a listed model, any case): 0 for ""; -1 for a text that names no
// listed model (an unknown text, the generic model).
int PosicaoBalanca(const std::string& texto);

// The checks the file and "Ativar" share. Each returns "" when the text is
// good, else its message (the same one "Ativar" shows).
std::string ErroModelo(const std::string& texto);  // a model the server can run
std::string ErroPorta(const std::string& texto);   // 1 to 65535
std::string ErroTime(const std::string& texto);    // a 32-bit integer

// Reads "host:port" ("[v6]:port" for IPv6). Returns false with a message in
// erro when it is not one.
bool LerEnderecoStatus(const std::string& texto, EnderecoStatus& e, std::string& erro);
// 127.0.0.0/8, ::1 and "localhost".
bool EnderecoLoopback(const std::string& host);

}  // namespace zevo
