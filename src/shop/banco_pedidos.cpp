#include "shop/banco_pedidos.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <thread>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "runtime/main_thread.h"
#include "runtime/mutex.h"
#include "runtime/worker.h"
#include "shop/comanda_pdv.h"
#include "util/date_time.h"
#include "util/metricas.h"
#include "util/number_format.h"
#include "util/prazo.h"

namespace zevo {

using Clock = std::chrono::steady_clock;

// An attach that took longer than this and failed is not tried again for
// kPausaAposAnexoLentoMs.
constexpr auto kAnexoLento = std::chrono::seconds(1);
constexpr int kPausaAposAnexoLentoMs = 5000;

struct BancoPedidos::Ligacao {
  Ligacao(const std::vector<std::string>& parametros, const std::string& nome, size_t capacidade)
      : Parametros(parametros), Trabalho(nome, capacidade) {
    Conexao.SetParams(parametros);
  }
  const std::vector<std::string> Parametros;
  // Worker thread only from here on.
  TSQLConnection Conexao;
  // An attach that took long and failed is not tried again for a while, so a
  // host that does not answer does not hold every statement for its time-out.
  // Already past while attaches may be tried.
  Prazo EsperarAte = Prazo::Em(0);
  std::string UltimaFalha;
  // Declared last: it is destroyed (joined) before the connection goes.
  Trabalhador Trabalho;
};

// What the pre-sale rewrites are doing, shared by the main thread and the
// workers, so that a stop can tell which tables are left with a stale
// pre-sale. Every map is bounded by the number of tables.
struct BancoPedidos::EstadoPreVendas {
  Mutex mu;
  std::condition_variable cv;  // a stop's final job ended
  // Rewrites queued or running, by table.
  std::map<int32_t, int> NaFila GUARDED_BY(mu);
  // Order-line jobs that ended (the line may have committed) whose table's
  // rewrite the main thread has not queued yet.
  std::map<int32_t, int> LinhasSemPreVenda GUARDED_BY(mu);
  // Tables whose last rewrite failed or was dropped.
  std::set<int32_t> Falharam GUARDED_BY(mu);
  // Stopping: order lines and reads no longer run; rewrites run until
  // PrazoFinal.
  bool Encerrando GUARDED_BY(mu) = false;
  Prazo PrazoFinal GUARDED_BY(mu) = Prazo::Em(0);
  int FinaisPendentes GUARDED_BY(mu) = 0;

  bool EstaEncerrando() {
    MutexLock lock(mu);
    return Encerrando;
  }
};

namespace {

using Ligacao = BancoPedidos::Ligacao;
using EstadoPreVendas = BancoPedidos::EstadoPreVendas;

// The outcome of one pre-sale rewrite, and the number it drew (0: none).
struct TPreVendaFeita : TFalhaBanco {
  int32_t Numero = 0;
};

Exception Encerrando() { return Exception("Encerrando: operação não executada"); }

TFalhaBanco Falha(const std::exception& e) {
  TFalhaBanco f;
  f.Erro = e.what();
  if (f.Erro.empty()) f.Erro = "erro desconhecido";
  if (auto* db = dynamic_cast<const EDatabaseError*>(&e)) f.Indisponivel = db->Indisponivel();
  return f;
}

// Worker thread: attaches when there is no attachment.
void Garantir(Ligacao& l, bool forcar = false) {
  if (l.Conexao.Connected()) return;
  if (!forcar && !l.EsperarAte.Venceu()) {
    EDatabaseError e(l.UltimaFalha);
    e.MarcarSemConexao();
    e.MarcarNaoEnviado();
    throw e;
  }
  auto inicio = Clock::now();
  try {
    l.Conexao.Open();
    l.EsperarAte = Prazo::Em(0);
  } catch (const EDatabaseError& e) {
    if (Clock::now() - inicio > kAnexoLento) {
      l.EsperarAte = Prazo::Em(kPausaAposAnexoLentoMs);
      l.UltimaFalha = e.what();
    }
    throw;
  }
}

// How long a read whose connection was found lost keeps trying to attach
// again: a server that has just restarted may refuse attachments for a moment
// after its port opens.
constexpr int kGracaReinicioMs = 3000;
constexpr int kPassoReinicioMs = 200;

// Worker thread: a read, once more on a new attachment when the connection
// was found lost (that attach tried for up to kGracaReinicioMs).
template <class F>
auto Ler(Ligacao& l, F f) {
  try {
    Garantir(l);
    return f(l.Conexao);
  } catch (const EDatabaseError& e) {
    if (!e.ConexaoPerdida() || e.SemConexao()) throw;
  }
  const Prazo graca = Prazo::Em(kGracaReinicioMs);
  for (;;) {
    try {
      Garantir(l);
    } catch (const EDatabaseError& e) {
      // A slow attach that failed (EsperarAte set) is not tried again here,
      // nor one whose step would end past the grace.
      if (!e.SemConexao() || graca.Restante() < kPassoReinicioMs || !l.EsperarAte.Venceu()) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPassoReinicioMs));
      continue;
    }
    return f(l.Conexao);
  }
}

// Worker thread: the pre-sale, redone once on a fresh attachment when the
// connection was lost in it. numero: a number drawn for the table by an
// earlier try that rolled back (0: none); the result says which number the
// rewrite drew or used, unless the connection was lost, when its commit may
// have happened after all.
TPreVendaFeita PreVenda(Ligacao& l, int32_t mesa, int32_t numero) {
  for (int tentativa = 0;; ++tentativa) {
    TPreVendaFeita f;
    f.Numero = numero;
    bool perdida = false;
    try {
      Garantir(l);
      GravaComandaPDV(l.Conexao, mesa, &f.Erro, &f.Numero);
      // The rewrite rolled back; a dropped attachment means it was lost.
      perdida = f.Falhou() && !l.Conexao.Connected();
      f.Indisponivel = perdida;
    } catch (const EDatabaseError& e) {
      static_cast<TFalhaBanco&>(f) = Falha(e);
      perdida = e.ConexaoPerdida() && !e.SemConexao();
    } catch (const std::exception& e) {
      static_cast<TFalhaBanco&>(f) = Falha(e);
    }
    if (perdida) f.Numero = 0;
    if (!f.Falhou() || !perdida || tentativa >= 1) return f;
  }
}

// Worker thread: one queued rewrite of the table, its outcome noted in the
// shared state. While stopping it runs only before the deadline, with lock
// and connect waits cut to the time left.
TPreVendaFeita PreVendaNoTrabalhador(Ligacao& l, EstadoPreVendas& e, int32_t mesa, int32_t numero) {
  bool encerrando;
  Prazo prazo = Prazo::Em(0);
  {
    MutexLock lock(e.mu);
    encerrando = e.Encerrando;
    prazo = e.PrazoFinal;
  }
  TPreVendaFeita f;
  if (encerrando && prazo.Venceu()) {
    f.Erro = "Encerrando: pré-venda não regravada";
  } else {
    if (encerrando) {
      const int resta = prazo.Restante() / 1000;
      std::string segundos = std::to_string(resta < 1 ? 1 : resta);
      std::vector<std::string> p = l.Parametros;
      p.push_back("LockTimeout=" + segundos);
      p.push_back("ConnectTimeout=" + segundos);
      l.Conexao.SetParams(std::move(p));
    }
    f = PreVenda(l, mesa, numero);
  }
  {
    MutexLock lock(e.mu);
    auto it = e.NaFila.find(mesa);
    if (it != e.NaFila.end() && --it->second <= 0) e.NaFila.erase(it);
    if (f.Falhou())
      e.Falharam.insert(mesa);
    else
      e.Falharam.erase(mesa);
  }
  return f;
}

std::string TextoMesa(int32_t mesa) { return "comanda " + std::to_string(mesa); }

}  // namespace

void GravaLinhaComanda(TSQLConnection& conexao, const TItemComanda& item) {
  const TConsultaProduto& p = item.Produto;
  int64_t grupo = 0;
  if (!TryStrToInt(p.GRUPO, grupo) || grupo < INT32_MIN || grupo > INT32_MAX)
    throw Exception("'" + p.GRUPO + "' não é um valor inteiro válido");
  TSQLQuery q(conexao);
  q.SetSQL(
      "Insert Into "
      "TBCOMANDA_DETALHE(MESA,DATA,ITEM,ID_COMANDA,ID_VENDEDOR,CODIGO_INTERNO,QTDE,VALOR,TOTAL,"
      "TIPO_COMANDA,UNIDADE,PRODUTO,GTIN,ECF_ICMS_ST,STATUS,SEL,CANCELADO,CODGRUPO,HORA,MEIAPIZZA,"
      "IDPIZZA)VALUES(:pMESA,:pDATA,:pITEM,:pID_COMANDA,:pID_VENDEDOR,:pCODIGO_INTERNO,:pQTDE,:"
      "pVALOR,:pTOTAL,:pTIPO_COMANDA,:pUNIDADE,:pPRODUTO,:pGTIN,:pECF_ICMS_ST,:pSTATUS,:pSEL,:"
      "pCANCELADO,:pCODGRUPO,:pHORA,:pMEIAPIZZA,:pIDPIZZA)");
  q.ParamByName("pMESA").SetAsInteger(item.Mesa);
  q.ParamByName("pDATA").SetAsDateToday();
  q.ParamByName("pITEM").SetAsInteger(0);
  q.ParamByName("pID_COMANDA").SetAsInteger(0);
  q.ParamByName("pID_VENDEDOR").SetAsInteger(item.Operador);
  q.ParamByName("pCODIGO_INTERNO").SetAsString(p.CODIGO);
  q.ParamByName("pQTDE").SetAsFloat(item.Qtde);
  q.ParamByName("pVALOR").SetAsFloat(p.VENDA);
  q.ParamByName("pTOTAL").SetAsFloat(item.Qtde * p.VENDA);
  q.ParamByName("pTIPO_COMANDA").SetAsString("MESA");
  q.ParamByName("pUNIDADE").SetAsString(p.UNIDADE);
  q.ParamByName("pPRODUTO").SetAsString(p.DESCRICAO);
  q.ParamByName("pGTIN").SetAsString(p.CODIGO);
  q.ParamByName("pECF_ICMS_ST").SetAsString(p.TECF);
  q.ParamByName("pSTATUS").SetAsString("A");
  q.ParamByName("pSEL").SetAsString("S");
  q.ParamByName("pCANCELADO").SetAsString("N");
  q.ParamByName("pCODGRUPO").SetAsInteger(static_cast<int32_t>(grupo));
  q.ParamByName("pHORA").SetAsString(FormatHora(Now()));
  q.ParamByName("pMEIAPIZZA").SetAsString("NAO");
  q.ParamByName("pIDPIZZA").SetAsInteger(0);
  q.Executar();
}

BancoPedidos::BancoPedidos(OpcoesBanco opcoes)
    : fOpcoes(std::move(opcoes)), fEstado(std::make_shared<EstadoPreVendas>()) {
  std::vector<std::string> parametros = fOpcoes.Parametros;
  parametros.push_back("LockTimeout=" + std::to_string(fOpcoes.TempoTravaSegundos));
  parametros.push_back("ConnectTimeout=" + std::to_string(fOpcoes.TempoConexaoSegundos));
  int n = fOpcoes.Conexoes < 1 ? 1 : fOpcoes.Conexoes;
  for (int i = 0; i < n; ++i)
    fLigacoes.push_back(std::make_unique<Ligacao>(parametros, "zevo-banco-" + std::to_string(i + 1),
                                                  fOpcoes.CapacidadeFila));
  fTarefas.OnErro = [this](const std::string& e) { Log("Erro no banco de dados: " + e); };
}

BancoPedidos::~BancoPedidos() {
  Parar();
  fLigacoes.clear();
}

void BancoPedidos::Iniciar() {
  AssertMainThread();
  if (fParado) return;
  fTarefas.Iniciar(Reconectar());
}

void BancoPedidos::Parar() {
  AssertMainThread();
  if (fParado) return;
  fParado = true;
  fTarefas.Cancelar();
  const Prazo prazo = Prazo::Em(fOpcoes.PrazoEncerrarMs);
  std::shared_ptr<EstadoPreVendas> e = fEstado;
  {
    MutexLock lock(e->mu);
    e->Encerrando = true;
    e->PrazoFinal = prazo;
    e->FinaisPendentes = static_cast<int>(fLigacoes.size());
  }
  // The rewrites already queued run on (their Tarefas are gone, their jobs
  // are not). A table being retried and not queued gets one last try.
  for (const auto& [mesa, pendente] : fPreVendasPendentes) {
    {
      MutexLock lock(e->mu);
      if (e->NaFila.count(mesa)) continue;
      ++e->NaFila[mesa];
    }
    Ligacao* l = &ParaMesa(mesa);
    const int32_t m = mesa, numero = pendente.Numero;
    if (!l->Trabalho.Enfileirar([l, e, m, numero] { PreVendaNoTrabalhador(*l, *e, m, numero); }))
      PreVendaRecusada(mesa);
  }
  // Last in each queue: the tables whose order line ended on that worker but
  // whose rewrite the main thread did not get to queue.
  const size_t n = fLigacoes.size();
  for (size_t i = 0; i < n; ++i) {
    Ligacao* l = fLigacoes[i].get();
    bool ok = l->Trabalho.Enfileirar([l, e, i, n] {
      std::vector<int32_t> mesas;
      {
        MutexLock lock(e->mu);
        for (auto it = e->LinhasSemPreVenda.begin(); it != e->LinhasSemPreVenda.end();) {
          if (static_cast<uint32_t>(it->first) % n != i) {
            ++it;
            continue;
          }
          mesas.push_back(it->first);
          ++e->NaFila[it->first];
          it = e->LinhasSemPreVenda.erase(it);
        }
      }
      for (int32_t m : mesas) PreVendaNoTrabalhador(*l, *e, m, 0);
      MutexLock lock(e->mu);
      --e->FinaisPendentes;
      e->cv.notify_all();
    });
    if (!ok) {
      MutexLock lock(e->mu);
      --e->FinaisPendentes;
    }
  }
  {
    MutexLock lock(e->mu);
    while (e->FinaisPendentes > 0)
      if (e->mu.WaitUntil(e->cv, prazo.Momento()) == std::cv_status::timeout) break;
  }
  // What is still queued is dropped; a running statement ends within its
  // (cut) lock or connect wait.
  for (auto& l : fLigacoes) l->Trabalho.Parar();
  std::set<int32_t> velhas;
  {
    MutexLock lock(e->mu);
    velhas = e->Falharam;
    for (const auto& [mesa, k] : e->NaFila) velhas.insert(mesa);
    for (const auto& [mesa, k] : e->LinhasSemPreVenda) velhas.insert(mesa);
  }
  if (!velhas.empty()) {
    std::string mesas;
    for (int32_t m : velhas) mesas += (mesas.empty() ? "" : ", ") + std::to_string(m);
    LogPreVenda("Pré-venda não regravada ao encerrar (comandas " + mesas +
                "): será conferida e refeita ao iniciar");
  }
}

size_t BancoPedidos::PreVendasNaFila() const {
  MutexLock lock(fEstado->mu);
  return fEstado->NaFila.size();
}

size_t BancoPedidos::TrabalhosPendentes() const {
  size_t n = 0;
  for (const auto& l : fLigacoes) n += l->Trabalho.Pendentes();
  return n;
}

BancoPedidos::Ligacao& BancoPedidos::ParaMesa(int32_t mesa) {
  uint32_t m = static_cast<uint32_t>(mesa);
  return *fLigacoes[m % fLigacoes.size()];
}

BancoPedidos::Ligacao& BancoPedidos::MenosOcupada() {
  Ligacao* melhor = fLigacoes.front().get();
  size_t menor = melhor->Trabalho.Pendentes();
  for (auto& l : fLigacoes) {
    if (menor == 0) break;
    size_t n = l->Trabalho.Pendentes();
    if (n < menor) {
      menor = n;
      melhor = l.get();
    }
  }
  return *melhor;
}

void BancoPedidos::Log(const std::string& l) {
  if (OnLog) OnLog(l);
}

void BancoPedidos::LogPreVenda(const std::string& l) {
  if (OnLogPreVenda)
    OnLogPreVenda(l);
  else
    Log(l);
}

void BancoPedidos::NotarFalha(const TFalhaBanco& f) {
  if (f.Falhou()) Metricas::Global().ErroBanco(f.Erro);  // for the status page
  if (!f.Falhou() || !f.Indisponivel) return;
  fDisponivel = false;
  Metricas::Global().BancoConectado(false);
  fUltimoErro = f.Erro;
  if (fForaDoArRelatado) return;
  fForaDoArRelatado = true;
  Log("Banco de dados indisponível: " + f.Erro + " (nova tentativa a cada " +
      std::to_string((fOpcoes.IntervaloReconexaoMs + 999) / 1000) + " s)");
}

void BancoPedidos::NotarSucesso() {
  if (!fSanarIniciado && !fParado) {
    fSanarIniciado = true;
    fTarefas.Iniciar(SanarPreVendas());
  }
  if (fDisponivel) return;
  fDisponivel = true;
  Metricas::Global().BancoConectado(true);
  if (fForaDoArRelatado) Metricas::Global().Reconexao();
  if (fForaDoArRelatado)
    Log("Conexão com o banco de dados restabelecida");
  else if (!fJaConectou)
    Log("Banco de dados conectado (" + std::to_string(fLigacoes.size()) +
        (fLigacoes.size() == 1 ? " conexão)" : " conexões)"));
  fForaDoArRelatado = false;
  fJaConectou = true;
}

Tarefa<void> BancoPedidos::Reconectar() {
  for (;;) {
    if (!fDisponivel) {
      bool todas = true;
      for (auto& l : fLigacoes) {
        TFalhaBanco f;
        try {
          auto trabalho = NoTrabalhador(l->Trabalho, [p = l.get(), e = fEstado] {
            TFalhaBanco r;
            try {
              if (e->EstaEncerrando()) throw Encerrando();
              Garantir(*p, true);
            } catch (const std::exception& e) {
              r = Falha(e);
            }
            return r;
          });
          f = co_await trabalho;
        } catch (const std::exception& e) {
          f = Falha(e);
        }
        if (f.Falhou()) {
          NotarFalha(f);
          todas = false;
          break;
        }
      }
      if (todas) NotarSucesso();
    }
    co_await Pausa(fOpcoes.IntervaloReconexaoMs);
  }
}

// Callers name their job before awaiting: with GCC 12 a lambda written as a
// temporary inside the co_await expression corrupted the heap.
template <class R, class F>
Tarefa<R> BancoPedidos::NoTrabalho(Ligacao& l, F trabalho) {
  R r;
  try {
    // Reads and order lines still queued when the program stops are dropped.
    auto t = NoTrabalhador(l.Trabalho, [e = fEstado, trabalho = std::move(trabalho)]() mutable {
      if (e->EstaEncerrando()) throw Encerrando();
      return trabalho();
    });
    r = co_await t;
  } catch (const std::exception& e) {
    static_cast<TFalhaBanco&>(r) = Falha(e);
  }
  if (r.Falhou())
    NotarFalha(r);
  else
    NotarSucesso();
  co_return r;
}

Tarefa<TOperadorConsultado> BancoPedidos::ConsultarOperador(int32_t id) {
  AssertMainThread();
  Ligacao* l = &MenosOcupada();
  auto trabalho = [l, id] {
    TOperadorConsultado o;
    try {
      Ler(*l, [&](TSQLConnection& c) {
        o = TOperadorConsultado{};
        TSQLQuery q(c);
        q.SetSQL("SELECT ID,NOME FROM TBVENDEDORES WHERE ID=:p1");
        q.ParamByName("p1").SetAsInteger(id);
        q.Open();
        if (!q.Eof()) {
          o.Achou = true;
          o.ID = q.FieldByName("ID").AsInteger();
          o.NOME = q.FieldByName("NOME").AsString();
        }
        q.Close();
        return 0;
      });
    } catch (const std::exception& e) {
      o = TOperadorConsultado{};
      static_cast<TFalhaBanco&>(o) = Falha(e);
    }
    return o;
  };
  TOperadorConsultado r = co_await NoTrabalho<TOperadorConsultado>(*l, std::move(trabalho));
  co_return r;
}

Tarefa<TTotalMesa> BancoPedidos::TotalMesa(int32_t mesa) {
  AssertMainThread();
  Ligacao* l = &MenosOcupada();
  auto trabalho = [l, mesa] {
    TTotalMesa t;
    try {
      t.Total = Ler(*l, [&](TSQLConnection& c) {
        TSQLQuery q(c);
        q.SetSQL(
            "SELECT Sum(TOTAL+ACRESCIMO) As Total FROM TBCOMANDA_DETALHE WHERE STATUS=:p1 AND "
            "MESA=:p2");
        q.ParamByName("p1").SetAsString("A");
        q.ParamByName("p2").SetAsInteger(mesa);
        q.Open();
        double total = q.Eof() ? 0 : q.FieldByName("Total").AsFloat();
        q.Close();
        return total;
      });
    } catch (const std::exception& e) {
      static_cast<TFalhaBanco&>(t) = Falha(e);
    }
    return t;
  };
  TTotalMesa r = co_await NoTrabalho<TTotalMesa>(*l, std::move(trabalho));
  co_return r;
}

Tarefa<TProdutoConsultado> BancoPedidos::ConsultarProduto(std::string codigo) {
  AssertMainThread();
  Ligacao* l = &MenosOcupada();
  auto trabalho = [l, codigo] {
    TProdutoConsultado p;
    try {
      p.Produto = Ler(*l, [&](TSQLConnection& c) { return ConsultaProdutoOuFalha(c, codigo); });
    } catch (const std::exception& e) {
      p.Produto = TConsultaProduto();
      static_cast<TFalhaBanco&>(p) = Falha(e);
    }
    return p;
  };
  TProdutoConsultado r = co_await NoTrabalho<TProdutoConsultado>(*l, std::move(trabalho));
  co_return r;
}

Tarefa<TGravacaoItem> BancoPedidos::GravarItem(TItemComanda item) {
  AssertMainThread();
  TGravacaoItem r;
  const int32_t mesa = item.Mesa;
  Ligacao* l = &ParaMesa(mesa);
  auto trabalho = [l, item, estado = fEstado] {
    TGravacaoItem g;
    try {
      try {
        Garantir(*l);
        GravaLinhaComanda(l->Conexao, item);
      } catch (const EDatabaseError& e) {
        // Only a statement that never reached the server is sent again.
        if (!e.NaoEnviado() || e.SemConexao()) throw;
        Garantir(*l);
        GravaLinhaComanda(l->Conexao, item);
      }
      g.Gravou = true;
    } catch (const std::exception& ex) {
      static_cast<TFalhaBanco&>(g) = Falha(ex);
      auto* db = dynamic_cast<const EDatabaseError*>(&ex);
      g.TalvezGravado = db && db->ConexaoPerdida() && !db->NaoEnviado();
    }
    // Until the main thread queues the table's rewrite, a stop rewrites it.
    MutexLock lock(estado->mu);
    ++estado->LinhasSemPreVenda[item.Mesa];
    return g;
  };
  r = co_await NoTrabalho<TGravacaoItem>(*l, std::move(trabalho));
  if (r.Gravou) Metricas::Global().ItemGravado(mesa);
  // Also after a failed line: one lost in its commit may have been recorded,
  // and a rewrite that cannot reach the database waits for it in its retries.
  IniciarPreVenda(mesa, false, true);
  co_return r;
}

Tarefa<void> BancoPedidos::AguardarMesa(int32_t mesa) {
  AssertMainThread();
  Ligacao* l = &ParaMesa(mesa);
  // Jobs run in queue order and hand their results back in that order, so
  // once this empty job is back every earlier one of the table has been noted.
  auto vazio = NoTrabalhador(l->Trabalho, [] {});
  try {
    co_await vazio;
  } catch (const std::exception&) {
    // A stopped or full worker: nothing more will run for the table anyway.
  }
}

void BancoPedidos::IniciarPreVenda(int32_t mesa, bool ao_iniciar, bool apos_linha) {
  if (fParado) return;
  {
    MutexLock lock(fEstado->mu);
    if (apos_linha) {
      auto it = fEstado->LinhasSemPreVenda.find(mesa);
      if (it != fEstado->LinhasSemPreVenda.end() && --it->second <= 0)
        fEstado->LinhasSemPreVenda.erase(it);
    }
    ++fEstado->NaFila[mesa];
  }
  fTarefas.Iniciar(PreVendaNaFila(mesa, ao_iniciar));
}

void BancoPedidos::PreVendaRecusada(int32_t mesa) {
  MutexLock lock(fEstado->mu);
  auto it = fEstado->NaFila.find(mesa);
  if (it != fEstado->NaFila.end() && --it->second <= 0) fEstado->NaFila.erase(it);
  fEstado->Falharam.insert(mesa);
}

Tarefa<void> BancoPedidos::PreVendaNaFila(int32_t mesa, bool ao_iniciar) {
  Ligacao* l = &ParaMesa(mesa);
  TPreVendaFeita f;
  try {
    auto trabalho = NoTrabalhador(
        l->Trabalho, [l, e = fEstado, mesa] { return PreVendaNoTrabalhador(*l, *e, mesa, 0); });
    f = co_await trabalho;
  } catch (const std::exception& e) {
    // The job never ran (its queue was full).
    PreVendaRecusada(mesa);
    static_cast<TFalhaBanco&>(f) = Falha(e);
  }
  if (f.Falhou()) {
    NotarFalha(f);
    AgendarPreVenda(mesa, f.Erro, f.Numero);
    co_return;
  }
  NotarSucesso();
  if (fPreVendasPendentes.erase(mesa))
    LogPreVenda("Pré-venda da " + TextoMesa(mesa) + " gravada");
  else if (ao_iniciar)
    LogPreVenda("Pré-venda da " + TextoMesa(mesa) + " refeita");
}

Tarefa<void> BancoPedidos::SanarPreVendas() {
  Ligacao* l = &MenosOcupada();
  std::vector<int32_t> mesas;
  TFalhaBanco f;
  try {
    auto trabalho = NoTrabalhador(l->Trabalho, [l, e = fEstado] {
      if (e->EstaEncerrando()) throw Encerrando();
      return Ler(*l, [](TSQLConnection& c) { return MesasComPreVendaDesatualizada(c); });
    });
    mesas = co_await trabalho;
  } catch (const std::exception& e) {
    f = Falha(e);
  }
  if (f.Falhou()) {
    // Out of reach: tried again once the database answers. Any other error
    // would only repeat: the check is left to the next start.
    if (f.Indisponivel) fSanarIniciado = false;
    LogPreVenda("Conferência das pré-vendas ao iniciar falhou: " + f.Erro);
    co_return;
  }
  if (mesas.empty()) co_return;
  std::string lista;
  for (int32_t m : mesas) lista += (lista.empty() ? "" : ", ") + std::to_string(m);
  LogPreVenda("Pré-venda não confere com as linhas abertas (comandas " + lista + "): será refeita");
  for (int32_t m : mesas) IniciarPreVenda(m, true);
}

void BancoPedidos::AgendarPreVenda(int32_t mesa, const std::string& erro, int32_t numero) {
  if (fParado) return;
  auto [it, nova] = fPreVendasPendentes.try_emplace(mesa);
  if (!nova) {  // its retry already runs
    if (it->second.Numero <= 0) it->second.Numero = numero;
    return;
  }
  it->second.Numero = numero;
  it->second.Falhas = 1;
  LogPreVenda("Pré-venda da " + TextoMesa(mesa) + " não gravada: " + erro +
              "; nova tentativa em segundo plano");
  fTarefas.Iniciar(RetentarPreVenda(mesa));
}

Tarefa<void> BancoPedidos::RetentarPreVenda(int32_t mesa) {
  int espera = fOpcoes.IntervaloPreVendaMs;
  for (;;) {
    co_await Pausa(espera);
    // A later item of the table rewrote it meanwhile.
    auto it = fPreVendasPendentes.find(mesa);
    if (it == fPreVendasPendentes.end()) co_return;
    const int32_t numero = it->second.Numero;
    Ligacao* l = &ParaMesa(mesa);
    {
      MutexLock lock(fEstado->mu);
      ++fEstado->NaFila[mesa];
    }
    TPreVendaFeita f;
    try {
      auto trabalho = NoTrabalhador(l->Trabalho, [l, e = fEstado, mesa, numero] {
        return PreVendaNoTrabalhador(*l, *e, mesa, numero);
      });
      f = co_await trabalho;
    } catch (const std::exception& e) {
      PreVendaRecusada(mesa);
      static_cast<TFalhaBanco&>(f) = Falha(e);
    }
    it = fPreVendasPendentes.find(mesa);
    if (it == fPreVendasPendentes.end()) co_return;
    if (!f.Falhou()) {
      NotarSucesso();
      fPreVendasPendentes.erase(it);
      LogPreVenda("Pré-venda da " + TextoMesa(mesa) + " gravada na nova tentativa");
      co_return;
    }
    NotarFalha(f);
    // The number this try drew or kept; none after a lost connection, whose
    // commit may have happened.
    it->second.Numero = f.Numero;
    const int falhas = ++it->second.Falhas;
    espera = espera >= 15000 ? 30000 : espera * 2;
    if (falhas % 10 == 0)
      LogPreVenda("Pré-venda da " + TextoMesa(mesa) + " ainda não gravada após " +
                  std::to_string(falhas) + " tentativas: " + f.Erro + "; nova tentativa em " +
                  std::to_string((espera + 999) / 1000) + " s");
  }
}

}  // namespace zevo
