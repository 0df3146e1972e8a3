#pragma once
// BancoPedidos: the dialog's database work, run on database worker threads,
// each with its own attachment, and awaited from the terminals' Tarefas.
//
// Every operation is a Tarefa awaited on the main thread; the terminal that
// awaits is suspended and the main loop goes on. Only plain values cross to
// the workers and back. Writes of one table (order line, pre-sale) always go
// to the same worker, so they keep their order; reads go to the least busy
// worker.
//
// Pre-sale: GravarItem completes once the line is committed; the table's
// pre-sale rewrite is queued on the table's worker before GravarItem returns,
// so it runs before any later item of that table. AguardarMesa awaits it.
// At the first attach every table whose pre-sale does not mirror its open
// lines (no header, a header whose VALOR is not their total, or a detail count
// that is not their number: rewrites lost to a stop or a crash) is rewritten,
// and OnLogPreVenda says which. GravarItem queues the rewrite whether or not
// the line succeeded: a line that failed may have committed all the same (a
// connection lost in its commit), and a rewrite that cannot reach the
// database is retried until it can.
//
// Stopping: Parar runs the rewrites still queued (and one last try of those
// being retried, and of tables whose line ended but whose rewrite was not
// queued yet) until PrazoEncerrarMs has passed, with lock and connect waits
// cut to the time left; order lines and reads still queued are dropped. The
// tables whose pre-sale may have been left stale are named in one
// OnLogPreVenda line; the next start finds and rewrites them.
//
// Faults:
//  - A worker attaches before its first statement and again after a lost
//    connection. A read that failed because the connection was lost is
//    retried once on the new attachment. The order-line insert is retried only
//    when it provably never reached the server (NaoEnviado). The pre-sale
//    rewrite is one transaction; when the connection was lost it is redone
//    once on a fresh attachment.
//  - A pre-sale rewrite that failed is retried in the background, with a
//    growing interval, until it succeeds (OnLogPreVenda says so at the first
//    failure, every 10th failure with their count, and at the success); the
//    line is reported as recorded all the same. The retries use the number
//    drawn by the try that failed (it rolled back, so no pre-sale carries it)
//    instead of drawing one each time.
//  - While the database is out of reach, OnLog says so once, and once more
//    when it is back; the operations fail with Indisponivel set. Iniciar
//    starts a background attach every IntervaloReconexaoMs while the database
//    is out of reach (and at start-up).
//
// Queues: each worker's queue holds at most CapacidadeFila jobs; an operation
// refused by a full queue fails like a database error.
//
// Thread: the main thread for everything here (a dispatcher must be
// installed). Destruction stops as Parar does, lets each worker end its
// running statement (bounded by the lock and connect time-outs) and closes the
// attachments.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/task.h"
#include "shop/consulta_produto.h"

namespace zevo {

class TSQLConnection;

// The failure of one operation, if any.
struct TFalhaBanco {
  std::string Erro;           // empty: no failure
  bool Indisponivel = false;  // the database was out of reach
  bool Falhou() const { return !Erro.empty(); }
};

struct TOperadorConsultado : TFalhaBanco {
  bool Achou = false;
  int32_t ID = 0;
  std::string NOME;
};

struct TTotalMesa : TFalhaBanco {
  double Total = 0;
};

struct TProdutoConsultado : TFalhaBanco {
  TConsultaProduto Produto;  // empty CODIGO: not found (or failed)
};

// What an order line records.
struct TItemComanda {
  int32_t Mesa = 0;
  int32_t Operador = 0;
  double Qtde = 0;
  TConsultaProduto Produto;
};

struct TGravacaoItem : TFalhaBanco {  // the line's failure
  bool Gravou = false;
  // Not Gravou, but the connection was lost after the insert was sent: the
  // line may have been committed.
  bool TalvezGravado = false;
};

struct OpcoesBanco {
  std::vector<std::string> Parametros;  // TSQLConnection parameter lines
  int Conexoes = 1;                     // workers, each with its own attachment
  // Both bound how long a worker may be held by one statement, and so how
  // long stopping may wait for it.
  int TempoTravaSegundos = 3;    // LockTimeout of every transaction
  int TempoConexaoSegundos = 3;  // ConnectTimeout of every attach
  int IntervaloReconexaoMs = 3000;
  int IntervaloPreVendaMs = 2000;  // first retry; doubles up to 30 s
  // How long Parar runs the queued pre-sale rewrites; a statement running at
  // the deadline may take up to one second more (its lock or connect wait).
  int PrazoEncerrarMs = 2000;
  size_t CapacidadeFila = 256;
};

// The order-line insert (committed on its own). Raises EDatabaseError, or
// zevo::Exception for a GRUPO that is not a whole number.
void GravaLinhaComanda(TSQLConnection& conexao, const TItemComanda& item);

class BancoPedidos {
 public:
  explicit BancoPedidos(OpcoesBanco opcoes);
  ~BancoPedidos();
  BancoPedidos(const BancoPedidos&) = delete;
  BancoPedidos& operator=(const BancoPedidos&) = delete;

  // Starts the background attach (main thread, with a dispatcher installed).
  void Iniciar();
  // Cancels the background work, runs the queued pre-sale rewrites until
  // PrazoEncerrarMs (blocking the main thread meanwhile; the workers never
  // wait for it), logs the tables left stale and stops the workers.
  // Idempotent.
  void Parar();

  Tarefa<TOperadorConsultado> ConsultarOperador(int32_t id);
  Tarefa<TTotalMesa> TotalMesa(int32_t mesa);
  Tarefa<TProdutoConsultado> ConsultarProduto(std::string codigo);
  // Records the line and queues the rewrite of the table's pre-sale (also
  // when the line failed, as the pre-sale mirrors whatever lines the table
  // has, and a failed line may have committed).
  Tarefa<TGravacaoItem> GravarItem(TItemComanda item);
  // Completes once everything queued so far for the table (its lines and
  // pre-sale rewrites) has run and its outcome has been noted.
  Tarefa<void> AguardarMesa(int32_t mesa);

  // Window log lines (outage and recovery, once each).
  std::function<void(const std::string&)> OnLog;
  // Pre-sale retries: for the window log and the communication log.
  std::function<void(const std::string&)> OnLogPreVenda;

  // Plain snapshot for a status view.
  bool Disponivel() const { return fDisponivel; }
  bool JaConectou() const { return fJaConectou; }
  int Conexoes() const { return static_cast<int>(fLigacoes.size()); }
  // Tables whose pre-sale rewrite failed and is being retried.
  size_t PreVendasPendentes() const { return fPreVendasPendentes.size(); }
  // Tables with a pre-sale rewrite queued or running.
  size_t PreVendasNaFila() const;
  size_t TrabalhosPendentes() const;
  const std::string& UltimoErro() const { return fUltimoErro; }

  struct Ligacao;
  struct EstadoPreVendas;

 private:
  Ligacao& ParaMesa(int32_t mesa);
  Ligacao& MenosOcupada();
  // Notes the outcome of an operation: outage start and end are logged once.
  void NotarFalha(const TFalhaBanco& f);
  void NotarSucesso();
  // Runs `trabalho` on the connection's worker and awaits its result (an R
  // derived from TFalhaBanco); a job that could not run becomes the result's
  // failure. Notes the outcome.
  template <class R, class F>
  Tarefa<R> NoTrabalho(Ligacao& l, F trabalho);
  // Queues the table's pre-sale rewrite on its worker (at once, before this
  // returns) and notes its outcome.
  // apos_linha: it follows an order line of the table that ended.
  void IniciarPreVenda(int32_t mesa, bool ao_iniciar = false, bool apos_linha = false);
  Tarefa<void> PreVendaNaFila(int32_t mesa, bool ao_iniciar);
  // A rewrite counted as queued that never reached its worker.
  void PreVendaRecusada(int32_t mesa);
  void AgendarPreVenda(int32_t mesa, const std::string& erro, int32_t numero);
  Tarefa<void> RetentarPreVenda(int32_t mesa);
  // Rewrites the pre-sales that do not mirror their tables' open lines.
  Tarefa<void> SanarPreVendas();
  Tarefa<void> Reconectar();
  void Log(const std::string& l);
  void LogPreVenda(const std::string& l);

  OpcoesBanco fOpcoes;
  std::vector<std::unique_ptr<Ligacao>> fLigacoes;
  struct PreVendaPendente {
    int32_t Numero = 0;  // drawn by a failed try, for the next one (0: none)
    int Falhas = 0;
  };
  std::map<int32_t, PreVendaPendente> fPreVendasPendentes;  // being retried
  std::shared_ptr<EstadoPreVendas> fEstado;
  bool fSanarIniciado = false;
  bool fDisponivel = false;
  bool fJaConectou = false;
  bool fForaDoArRelatado = false;
  std::string fUltimoErro;
  GrupoTarefas fTarefas;
  bool fParado = false;
};

}  // namespace zevo
