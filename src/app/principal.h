#pragma once
// TFrmPrincipal: everything the main window does apart from drawing.
//
// It owns the terminal server component and the dialog (registry, working
// tables, connected list, window log), reads and writes the settings file and
// runs "Ativar", "Desativar" and "Salvar". A view (the Qt window, or the
// console of the headless server) shows its state and is told of changes
// through VisaoPrincipal. Main thread only (with a dispatcher installed before
// FormCreate): the operations are MAIN_THREAD_ONLY, which clang's
// thread-safety analysis checks at every call (runtime/
// main_thread_capability.h). Nothing here includes Qt.
//
// The settings file is read and checked once, on construction, into
// Configuracao() (app/configuracao.h); "Salvar" reads it again. The dialog's
// database work runs on BancoPedidos' workers, each with its own attachment
// made from the parameters of OpcoesPrincipal::Conexao (the data module's
// connection), tuned by TempoTrava and ConexoesBanco, which "Salvar" keeps as
// they are. BalancaModelo and BalancaSerial turn on weighing at the table
// (shop/pesagem_mesa.h); both empty or missing keep it off, and "Salvar"
// writes them once set.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/configuracao.h"
#include "runtime/main_thread_capability.h"

namespace zevo {

class TRIRuZEvo;
class DialogoTerminais;
class TSQLConnection;
class BancoPedidos;

// Rows of the dialog's two working tables as the view shows them.
struct LinhaEstado {
  std::string IP;      // 20 characters at most
  std::string ESTADO;  // "1" to "4"
};
struct LinhaResposta {
  std::string IP;
  std::string RESPTEXTO;  // what was received for the current prompt
  double RESPVALOR = 0;
  double RESPQTDE = 0;
};
struct ItemConectado {
  std::string Texto;  // the terminal's address
  bool Marcado = false;
};

// The view's side. Every call comes on the main thread.
class VisaoPrincipal {
 public:
  virtual ~VisaoPrincipal() = default;
  virtual void LogAdicionado(const std::string& /*linha*/) {}
  virtual void ConectadosMudou() {}
  virtual void TabelasMudou() {}
  // The settings fields were (re)read from the file.
  virtual void CamposMudou() {}
  // The application's standard error box, with the error's own text.
  virtual void MostrarErro(const std::string& /*texto*/) {}
  // An information box with its caption.
  virtual void MostrarAviso(const std::string& /*texto*/, const std::string& /*titulo*/) {}
};

struct OpcoesPrincipal {
  std::string ArquivoConfiguracao;  // empty: beside the executable
  std::string ArquivoLog = "_RIRuZEvo.log";
  size_t MaxLinhasLog = 10000;  // the window log keeps this many recent lines
  // The shop database connection whose parameters the database workers use;
  // nullptr uses the data module's.
  TSQLConnection* Conexao = nullptr;
};

class TFrmPrincipal {
 public:
  explicit TFrmPrincipal(OpcoesPrincipal opcoes = {});
  ~TFrmPrincipal();  // runs FormDestroy if it has not run
  TFrmPrincipal(const TFrmPrincipal&) = delete;
  TFrmPrincipal& operator=(const TFrmPrincipal&) = delete;

  void SetVisao(VisaoPrincipal* v) { visao_ = v; }

  static const std::vector<std::string>& ListaModelos();  // "mtrNenhum", "mtrVT100", ...
  static const std::vector<std::string>& ListaEcho();     // "mdeNormal", "mdeNone", ...
  // The settings file's path: the executable's path without ".exe", plus ".ini".
  static std::string CaminhoConfiguracaoPadrao();
  const std::string& CaminhoConfiguracao() const { return opcoes_.ArquivoConfiguracao; }

  // Start-up: empties the tables and the log, logs the settings file's
  // problems outside the window's fields, reads the fields and activates.
  // Returns whether the server ended up active (the view then hides itself).
  bool FormCreate() MAIN_THREAD_ONLY;
  // Orderly closing: the server is deactivated before the registry goes.
  void FormDestroy() MAIN_THREAD_ONLY;

  void LerConfiguracoes() MAIN_THREAD_ONLY;  // reads the file into Campos(), then btAtivarClick
  // "Ativar"; an error goes to MostrarErro; returns success.
  bool btAtivarClick() MAIN_THREAD_ONLY;
  // The message of the last "Ativar" that failed ("" after one that worked).
  const std::string& ErroAtivacao() const { return erroAtivacao_; }
  void btDesativarClick() MAIN_THREAD_ONLY;  // "Desativar"
  void Button1Click() MAIN_THREAD_ONLY;      // "Salvar"
  // Hidden "limpar": clears the ticked terminals' displays.
  void Button2Click() MAIN_THREAD_ONLY;
  void Button3Click() MAIN_THREAD_ONLY;  // hidden "enviar texto teste"

  CamposConfiguracao& Campos() { return campos_; }
  // The settings file as read on construction (or by the last "Salvar").
  const ConfiguracaoMicro& Configuracao() const { return config_; }
  const std::deque<std::string>& Memo1() const { return log_; }
  const std::vector<ItemConectado>& clbConectados() const MAIN_THREAD_ONLY;
  void MarcarConectado(size_t indice, bool marcado) MAIN_THREAD_ONLY;
  const std::vector<LinhaEstado>& cdsEst() const MAIN_THREAD_ONLY;
  const std::vector<LinhaResposta>& cdsResp() const MAIN_THREAD_ONLY;

  TRIRuZEvo& RIRuZEvo1() { return *zevo_; }
  DialogoTerminais& Dialogo() { return *dialogo_; }
  BancoPedidos& Banco() { return *banco_; }

  // Appends a line to the window log (bounded; oldest lines are dropped).
  void AdicionarLog(const std::string& linha) MAIN_THREAD_ONLY;

 private:
  void VerificaSelecionado() MAIN_THREAD_ONLY;
  // Loads the window's fields from config_ and runs "Ativar".
  void AplicarCampos() MAIN_THREAD_ONLY;

  OpcoesPrincipal opcoes_;
  ConfiguracaoMicro config_;
  CamposConfiguracao campos_;
  std::string erroAtivacao_;
  std::deque<std::string> log_;
  VisaoPrincipal* visao_ = nullptr;
  std::unique_ptr<TSQLConnection> semBanco_;
  std::unique_ptr<BancoPedidos> banco_;  // outlives the dialog
  std::unique_ptr<TRIRuZEvo> zevo_;
  std::unique_ptr<DialogoTerminais> dialogo_;
  bool destruido_ = false;
  // The view reads the list and tables cell by cell: they are rebuilt from
  // the dialog only after it reported a change.
  void RefazerTabelas() const MAIN_THREAD_ONLY;
  mutable bool conectadosMudaram_ = true;
  mutable bool tabelasMudaram_ = true;
  mutable std::vector<ItemConectado> cacheConectados_;
  mutable std::vector<LinhaEstado> cacheEst_;
  mutable std::vector<LinhaResposta> cacheResp_;
};

}  // namespace zevo
