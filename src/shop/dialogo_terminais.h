#pragma once
// DialogoTerminais: the order-taking dialog run on every connected terminal.
//
// Each connected terminal is one session record (TTerminalData) in the
// registry FTerminalDic, made for the TCP session the terminal server names
// (its number travels with every event). The record holds the whole dialog
// state of that terminal: its step (an enum), what was typed for the current
// prompt, operator, table, the product held for its quantity. The two working
// tables the window shows (cdsEst: the step of each terminal; cdsResp: what
// was typed) and the connected-terminals list are views of the records. The
// dialog answers only through the server's display operations and writes the
// window log through OnLog.
//
// Each terminal's events run in order as one Tarefa at a time: the pauses
// that pace its display and its database work (awaited from BancoPedidos, on
// worker threads) suspend that terminal only; the other terminals go on.
//
// Keys are taken in the order they arrived, each when its turn comes: a key
// that arrives while the dialog pauses or waits (a table number typed during
// the operator's name, a quantity typed before its prompt shows) belongs to
// the next answer and is kept; its echo is queued when it is taken, after the
// prompt it answers. A lone Enter that arrives while the prompt after an
// accepted table is being shown is ignored. A reset key (DC2, DEL) that
// arrives while a task runs ends that task at its next pause or awaited
// result, and then runs; it is never dropped, not even when the terminal's
// queue (kMaxEventosPendentes) is full: the keys queued before it then go
// (logged), as the reset would discard them anyway.
//
// A pause of a session (Pausar) or an awaited database result resumes only
// while the session is the registered one and no reset waits; otherwise the
// task ends there quietly. A new connection from a registered address takes
// over: the old session's record goes with its typed text and pending work.
//
// Main thread only. Database errors are caught at each step and answered with
// that step's fixed message. A recorded order line is never answered as
// failed: when only its pre-sale could not be rewritten, the terminal goes on
// to the next item and the rewrite is retried in the background.
//
// The reconnection notice (SetAvisoReconexao, off by default). An item is in
// flight from the moment its product is found until the terminal sends a key
// after the item's confirmation (the next prompt). A session that ends with an
// item in flight leaves a notice for its address for 10 minutes (at most
// kMaxAvisos addresses); the next session of that address shows it for 3 s
// before its first prompt: the table, then the item's description and
// quantity when it was recorded, or "ITEM NAO GRAVADO" and the description
// when it was not ("ITEM NAO CONFIRMADO" when the connection to the database
// was lost after the line was sent). A recording still under way when the notice is due is
// waited for (up to kEsperaGravacaoMs). A session that ends before its notice
// has shown in full leaves it again for the next one; a reset key cuts it
// short. Keys typed while it shows answer the operator prompt after it.
//
// Weighing at the table (pesagem_mesa.h, off by default): with a scale set up,
// the quantity of a product sold by weight is asked of the terminal's scale;
// the weight arrives as a terminal event in the terminal's own queue.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/task.h"
#include "shop/consulta_produto.h"
#include "shop/pesagem_mesa.h"
#include "terminal/zevo.h"
#include "util/bytes.h"

namespace zevo {

class BancoPedidos;

// The item a session was taking: its table and product from the moment the
// product was found, its quantity once the waiter confirmed it.
struct ItemEmVoo {
  // Incerto: the recording failed after the insert was sent, with the
  // connection lost: the line may be in the table.
  enum class Estado { Digitando, Gravando, Gravado, Incerto };
  int32_t Mesa = 0;
  std::string Descricao;
  double Qtde = 0;
  Estado Situacao = Estado::Digitando;
};

// The dialog's step of a terminal; Nenhum before its first prompt.
enum class TPassoDialogo { Nenhum = 0, Operador = 1, Comanda = 2, Item = 3, Quantidade = 4 };

struct TTerminalData {
  TTerminalData(std::string ARespostaMicroterminal, int32_t AComanda, int32_t AOperador,
                bool APassou)
      : RespostaMicroterminal(std::move(ARespostaMicroterminal)),
        Passou(APassou),
        Operador(AOperador),
        Comanda(AComanda) {}
  // Data taken on the general data path since the last evaluation.
  Bytes RespostaMicroterminal;
  bool Passou = false;
  int32_t Operador = 0;
  int32_t Comanda = 0;

  std::string IP;
  uint64_t Sessao = 0;  // the terminal server's session number
  TPassoDialogo Passo = TPassoDialogo::Nenhum;
  // What was typed for the current prompt, control bytes included (the
  // response row); none while no row exists.
  std::optional<Bytes> Digitado;
  // The product found at the item step, held until its quantity is handled.
  TConsultaProduto Produto;
  // Weighing at the quantity prompt of a product sold by weight.
  TPesagemTerminal Pesagem;
  // The item in flight, shared with a notice left when the session ends (a
  // recording that finishes later still updates it).
  std::shared_ptr<ItemEmVoo> EmVoo;
  // The notice this session shows before its first prompt, held until it
  // has shown in full.
  std::shared_ptr<const ItemEmVoo> Aviso;
  uint64_t NumeroAviso = 0;  // the number of its expiry timer

  // The terminal's own event queue: one task at a time.
  struct Evento {
    bool Prompt = false;  // show the first prompt (connection); otherwise data
    Bytes Dados;
    bool Peso = false;  // a weight from the terminal's scale, in ValorPeso
    double ValorPeso = 0;
    bool EcoAdiado = false;  // echo the data when it is taken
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

  // Connects the terminal server's session events to this dialog.
  void Ligar();
  // Disconnects them and stops every running dialog task.
  void Desligar();

  // Event handlers, for the session Sessao of IP.
  void RIRuZEvo1Conecta(uint64_t Sessao, const std::string& IP);
  void RIRuZEvo1Desconecta(uint64_t Sessao, const std::string& IP, int Erro,
                           const std::string& ErroDesc);
  void RIRuZEvo1RecebeDados(uint64_t Sessao, const std::string& IP, const Bytes& Recebido,
                            TRIRuZEvoEchoMode& EchoMode);
  void RIRuZEvo1RecebePeso(uint64_t Sessao, const std::string& IP, double PesoRecebido);

  // Weighing at the table: the BalancaModelo and BalancaSerial settings.
  // Returns "" when on or off by choice, else why it stays off (also logged).
  std::string ConfigurarBalanca(const std::string& aModelo, const std::string& aSerial);
  const PesagemMesa& Pesagem() const { return fPesagem; }
  // The reconnection notice (AvisoReconexao; see above). Off by default.
  void SetAvisoReconexao(bool ligado) { fAvisoReconexao = ligado; }
  static constexpr int kValidadeAvisoMs = 10 * 60 * 1000;
  static constexpr int kDuracaoAvisoMs = 3000;
  static constexpr int kEsperaGravacaoMs = 10000;
  static constexpr size_t kMaxAvisos = 4096;
  PesagemMesa& Pesagem() { return fPesagem; }

  void AddTerminal(const std::string& AIp, uint64_t aSessao = 0);
  void RemoveTerminal(const std::string& AIp);
  void AtualizaResposta(const std::string& AIP, const Bytes& AResp);
  Tarefa<void> AlterarEstadoTerminal(std::string aIP, int aEstado);
  Tarefa<void> AvaliarRespostaTerminal(std::string aIP);
  Tarefa<void> AtualizaConexoes();
  Tarefa<void> ReiniciaTerminal(std::string IP);

  // The working tables, as views of the records (rows in address order).
  const std::vector<EstadoTerminal>& cdsEst() const;
  const std::vector<RespostaTerminal>& cdsResp() const;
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
  // Whether rec is still the registered record of its address.
  bool Vivo(const Registro& rec) const;
  // Vivo, and no reset key waits to supersede the running task.
  bool Seguir(const Registro& rec) const;
  // Throws SessaoEncerrada unless Seguir: the running task ends quietly.
  void Continuar(const Registro& rec) const;
  // A pause of the session: ms on the main loop (0: let pending work run
  // first), then Continuar.
  Tarefa<void> Pausar(Registro rec, int ms);
  // Queues an event for the terminal and starts its task when none runs.
  void Enfileirar(const Registro& rec, TTerminalData::Evento ev);
  Tarefa<void> Despachar(Registro rec);
  void ApagarResposta(const Registro& rec);
  void SetEstado(const Registro& rec, TPassoDialogo passo);  // only when it has a row
  void LimparResposta(const Registro& rec);                  // blank RESPTEXTO
  void Log(const std::string& linha);
  void TabelasMudaram();
  void Texto(const std::string& IP, const std::string& texto);
  Tarefa<void> ProcessarDados(Registro rec, TTerminalData::Evento ev);
  Tarefa<void> Reiniciar(Registro rec);
  Tarefa<void> Prompt(Registro rec);
  Tarefa<void> Avaliar(Registro rec);
  Tarefa<void> Operador(Registro rec);
  Tarefa<void> Comanda(Registro rec);
  Tarefa<void> Item(Registro rec);
  Tarefa<void> Quantidade(Registro rec);
  // Weighing (pesagem_dialogo.cpp).
  void IniciarPesagem(const Registro& rec);
  void PedirPeso(const Registro& rec);
  Tarefa<void> ReceberPeso(Registro rec, double peso);
  // A key is taken at the quantity prompt: a weight shown gives way to it.
  void TeclaNaPesagem(const Registro& rec, const Bytes& Recebido);
  // Whether the waiter typed something for the quantity (not only Enter).
  static bool DigitouQuantidade(const Registro& rec);
  void LinhaQuantidade(const std::string& IP, const std::string& texto);

  // The reconnection notice: left when a session ends, shown by the next.
  void DeixarAviso(const Registro& rec);
  Tarefa<void> MostrarAviso(Registro rec);

  TRIRuZEvo& fZEvo;
  BancoPedidos& fBanco;
  std::map<std::string, Registro> FTerminalDic;
  std::vector<Conectado> fConectados;
  PesagemMesa fPesagem;
  GrupoTarefas fTarefas;
  mutable std::vector<EstadoTerminal> fEst;
  mutable std::vector<RespostaTerminal> fResp;
  mutable bool fVistasVelhas = true;
  bool fAvisoReconexao = false;
  // Notices left by ended sessions, by address, with the number of the
  // expiry timer that may remove each.
  struct AvisoDeixado {
    std::shared_ptr<const ItemEmVoo> Item;
    uint64_t Numero = 0;
  };
  std::map<std::string, AvisoDeixado> fAvisos;
  uint64_t fNumeroAviso = 0;
  // The numbers of the expiry timers still to run.
  std::set<uint64_t> fAvisosValidos;
  Vida fVida;  // last: expires first, before the members above go
};

}  // namespace zevo
