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
// display and its database work (awaited from BancoPedidos, on worker
// threads) suspend that terminal only; the other terminals go on.
//
// One terminal runs one task at a time: its events wait in the terminal's own
// queue (at most kMaxEventosPendentes; beyond that new data is dropped and
// logged) and run in order, so its prompts never interleave. What a key adds
// to the typed text is added when the key arrives, and a lone Enter that
// arrives while Passou is set is ignored then. A reset key (DC2, DEL) that
// arrives while a task runs supersedes it at its next pause; the reset then
// runs. Work whose terminal went away (or reconnected) stops at its next pause
// or awaited result.
//
// A new connection from an address that is already registered takes over: the
// old session's half-typed answer and pending events are dropped, and the new
// one gets the welcome and the first prompt.
//
// Main thread only. Database errors are caught at each step and answered with
// that step's fixed message. A recorded order line is never answered as
// failed: when only its pre-sale could not be rewritten, the terminal goes on
// to the next item and the rewrite is retried in the background.
//
// Weighing at the table (pesagem_mesa.h, off by default): with a scale set up,
// the quantity of a product sold by weight is asked of the terminal's scale;
// the weight arrives as a terminal event in the terminal's own queue.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/task.h"
#include "shop/consulta_produto.h"
#include "shop/pesagem_mesa.h"
#include "terminal/zevo.h"
#include "util/bytes.h"

namespace zevo {

class BancoPedidos;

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
  // Weighing at the quantity prompt of a product sold by weight.
  TPesagemTerminal Pesagem;

  // The terminal's own event queue: one task at a time.
  struct Evento {
    bool Prompt = false;  // show the first prompt (connection); otherwise data
    Bytes Dados;
    bool Peso = false;  // a weight from the terminal's scale, in ValorPeso
    double ValorPeso = 0;
  };
  std::deque<Evento> Fila;
  bool Ocupado = false;           // a task of this terminal runs
  bool ReinicioPendente = false;  // a reset key waits: the task stops at a pause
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
  // banco: the shop database work (it may be out of reach: every lookup then
  // fails and is answered with its step's message). It must outlive the
  // dialog.
  DialogoTerminais(TRIRuZEvo& zevo, BancoPedidos& banco);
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
  void RIRuZEvo1RecebePeso(const std::string& IP, double PesoRecebido);

  // Weighing at the table: the BalancaModelo and BalancaSerial settings.
  // Returns "" when on or off by choice, else why it stays off (also logged).
  std::string ConfigurarBalanca(const std::string& aModelo, const std::string& aSerial);
  const PesagemMesa& Pesagem() const { return fPesagem; }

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
  static constexpr size_t kMaxEventosPendentes = 64;

  // Window log lines, and changes of the list and tables, for the view.
  std::function<void(const std::string&)> OnLog;
  std::function<void()> OnConectadosMudou;
  std::function<void()> OnTabelasMudou;

 private:
  using Registro = std::shared_ptr<TTerminalData>;
  Registro Buscar(const std::string& IP) const;
  // Whether rec is still the registered record of IP (not dropped or replaced).
  bool Vivo(const std::string& IP, const Registro& rec) const;
  // Vivo, and no reset key waits to supersede the running task.
  bool Seguir(const std::string& IP, const Registro& rec) const;
  // Queues an event for the terminal and starts its task when none runs.
  void Enfileirar(const std::string& IP, const Registro& rec, TTerminalData::Evento ev);
  Tarefa<void> Despachar(std::string IP, Registro rec);
  EstadoTerminal* Estado(const std::string& IP);
  RespostaTerminal* Resposta(const std::string& IP);
  void ApagarResposta(const std::string& IP);
  void ApagarEstado(const std::string& IP);
  void SetEstado(const std::string& IP, const std::string& estado);
  void LimparResposta(const std::string& IP);  // blank RESPTEXTO, RESPVALOR 0
  void Log(const std::string& linha);
  void TabelasMudaram();
  void Texto(const std::string& IP, const std::string& texto);
  Tarefa<void> ProcessarDados(std::string IP, Registro rec, Bytes Recebido);
  Tarefa<void> Operador(std::string IP, Registro rec);
  Tarefa<void> Comanda(std::string IP, Registro rec);
  Tarefa<void> Item(std::string IP, Registro rec);
  Tarefa<void> Quantidade(std::string IP, Registro rec);
  // Weighing (pesagem_dialogo.cpp).
  void IniciarPesagem(const std::string& IP, const Registro& rec);
  Tarefa<void> ReceberPeso(std::string IP, Registro rec, double peso);
  // A key arrived at the quantity prompt: a weight shown gives way to it.
  void TeclaNaPesagem(const std::string& IP, const Registro& rec, const Bytes& Recebido);
  // Whether the waiter typed something for the quantity (not only Enter).
  bool DigitouQuantidade(const std::string& IP);
  void LinhaQuantidade(const std::string& IP, const std::string& texto);

  TRIRuZEvo& fZEvo;
  BancoPedidos& fBanco;
  std::map<std::string, Registro> FTerminalDic;
  std::vector<EstadoTerminal> fEst;
  std::vector<RespostaTerminal> fResp;
  std::vector<Conectado> fConectados;
  PesagemMesa fPesagem;
  GrupoTarefas fTarefas;
};

}  // namespace zevo
