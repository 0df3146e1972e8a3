#pragma once
// DialogoTerminais: the order-taking dialog run on every connected terminal.
//
// It keeps the terminal registry (FTerminalDic), the two working tables
// (cdsEst: the step of each terminal; cdsResp: what was typed for the current
// prompt), the connected-terminals list and writes the window log through
// OnLog. It is driven by the terminal server's connect, disconnect and data
// events and answers only through the server's display operations.
//
// Each event's work runs as a Tarefa: the pauses that pace one terminal's
// display suspend that terminal's work only; the other terminals go on.
// Events that arrive for a terminal while its own work is paused run at once,
// as they would nested in a pause; the Passou flag keeps a lone Enter from
// being evaluated meanwhile. Work whose terminal went away (or reconnected)
// during a pause stops there.
//
// Main thread only. Database errors are caught at each step and answered with
// that step's fixed message.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/task.h"
#include "shop/consulta_produto.h"
#include "terminal/zevo.h"
#include "util/bytes.h"

namespace zevo {

class TSQLConnection;

struct TTerminalData {
  TTerminalData(std::string ARespostaMicroterminal, int32_t AComanda, int32_t AOperador,
                bool APassou)
      : RespostaMicroterminal(std::move(ARespostaMicroterminal)),
        Passou(APassou),
        Operador(AOperador),
        Comanda(AComanda) {}
  Bytes RespostaMicroterminal;
  bool Passou = false;
  int32_t Operador = 0;
  int32_t Comanda = 0;
  // The product found at the item step, held until its quantity is handled.
  TConsultaProduto Produto;
};

// Rows of the working tables. RESPTEXTO keeps the bytes as received.
struct EstadoTerminal {
  std::string IP;
  std::string ESTADO;
};
struct RespostaTerminal {
  std::string IP;
  Bytes RESPTEXTO;
  double RESPVALOR = 0;
  double RESPQTDE = 0;
};
struct Conectado {
  std::string Texto;
  bool Marcado = false;
};

class DialogoTerminais {
 public:
  // conexao: the shop database connection (may be closed: every lookup then
  // fails and is answered with its step's message).
  DialogoTerminais(TRIRuZEvo& zevo, TSQLConnection& conexao);
  ~DialogoTerminais();

  // Connects the three terminal server events to this dialog.
  void Ligar();
  // Disconnects them and stops every running dialog task.
  void Desligar();

  // Event handlers.
  void RIRuZEvo1Conecta(const std::string& IP);
  void RIRuZEvo1Desconecta(const std::string& IP, int Erro, const std::string& ErroDesc);
  void RIRuZEvo1RecebeDados(const std::string& IP, const Bytes& Recebido,
                            TRIRuZEvoEchoMode& EchoMode);

  void AddTerminal(const std::string& AIp);
  void RemoveTerminal(const std::string& AIp);
  void AtualizaResposta(const std::string& AIP, const Bytes& AResp);
  Tarefa<void> AlterarEstadoTerminal(std::string aIP, int aEstado);
  Tarefa<void> AvaliarRespostaTerminal(std::string aIP);
  Tarefa<void> AtualizaConexoes();
  Tarefa<void> ReiniciaTerminal(std::string IP);

  const std::vector<EstadoTerminal>& cdsEst() const { return fEst; }
  const std::vector<RespostaTerminal>& cdsResp() const { return fResp; }
  const std::vector<Conectado>& clbConectados() const { return fConectados; }
  std::vector<Conectado>& clbConectados() { return fConectados; }
  const TTerminalData* Terminal(const std::string& IP) const;
  size_t TarefasPendentes() const { return fTarefas.Pendentes(); }
  // Starts a Tarefa of this dialog (the controller's actions use it too).
  void Iniciar(Tarefa<void> t) { fTarefas.Iniciar(std::move(t)); }

  // Window log lines, and changes of the list and tables, for the view.
  std::function<void(const std::string&)> OnLog;
  std::function<void()> OnConectadosMudou;
  std::function<void()> OnTabelasMudou;
  // A pre-sale that could not be written (rolled back), with the reason.
  std::function<void(const std::string&)> OnErroPreVenda;

 private:
  using Registro = std::shared_ptr<TTerminalData>;
  Registro Buscar(const std::string& IP) const;
  // Whether rec is still the registered record of IP (not dropped or replaced).
  bool Vivo(const std::string& IP, const Registro& rec) const;
  EstadoTerminal* Estado(const std::string& IP);
  RespostaTerminal* Resposta(const std::string& IP);
  void ApagarResposta(const std::string& IP);
  void ApagarEstado(const std::string& IP);
  void SetEstado(const std::string& IP, const std::string& estado);
  void LimparResposta(const std::string& IP);  // blank RESPTEXTO, RESPVALOR 0
  void Log(const std::string& linha);
  void TabelasMudaram();
  void Texto(const std::string& IP, const std::string& texto);
  Tarefa<void> ProcessarDados(std::string IP, Bytes Recebido);
  Tarefa<void> Operador(std::string IP, Registro rec);
  Tarefa<void> Comanda(std::string IP, Registro rec);
  Tarefa<void> Item(std::string IP, Registro rec);
  Tarefa<void> Quantidade(std::string IP, Registro rec);
  void GravarItem(TTerminalData& t, double qtde);

  TRIRuZEvo& fZEvo;
  TSQLConnection& fConexao;
  std::map<std::string, Registro> FTerminalDic;
  std::vector<EstadoTerminal> fEst;
  std::vector<RespostaTerminal> fResp;
  std::vector<Conectado> fConectados;
  GrupoTarefas fTarefas;
};

}  // namespace zevo
