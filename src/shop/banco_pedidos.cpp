#include "shop/banco_pedidos.h"

#include <chrono>
#include <climits>
#include <exception>
#include <thread>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "runtime/main_thread.h"
#include "runtime/worker.h"
#include "shop/comanda_pdv.h"
#include "util/date_time.h"
#include "util/metricas.h"
#include "util/number_format.h"

namespace zevo {

using Clock = std::chrono::steady_clock;

struct BancoPedidos::Ligacao {
  Ligacao(const std::vector<std::string>& parametros, const std::string& nome, size_t capacidade)
      : Trabalho(nome, capacidade) {
    Conexao.SetParams(parametros);
  }
  // Worker thread only from here on.
  TSQLConnection Conexao;
  // An attach that took long and failed is not tried again for a while, so a
  // host that does not answer does not hold every statement for its time-out.
  Clock::time_point EsperarAte{};
  std::string UltimaFalha;
  // Declared last: it is destroyed (joined) before the connection goes.
  Trabalhador Trabalho;
};

namespace {

using Ligacao = BancoPedidos::Ligacao;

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
  if (!forcar && Clock::now() < l.EsperarAte) {
    EDatabaseError e(l.UltimaFalha);
    e.MarcarSemConexao();
    e.MarcarNaoEnviado();
    throw e;
  }
  auto inicio = Clock::now();
  try {
    l.Conexao.Open();
    l.EsperarAte = {};
  } catch (const EDatabaseError& e) {
    if (Clock::now() - inicio > std::chrono::seconds(1)) {
      l.EsperarAte = Clock::now() + std::chrono::seconds(5);
      l.UltimaFalha = e.what();
    }
    throw;
  }
}

// How long a read whose connection was found lost keeps trying to attach
// again: a server that has just restarted may refuse attachments for a moment
// after its port opens.
constexpr auto kGracaReinicio = std::chrono::seconds(3);
constexpr auto kPassoReinicio = std::chrono::milliseconds(200);

// Worker thread: a read, once more on a new attachment when the connection
// was found lost (that attach tried for up to kGracaReinicio).
template <class F>
auto Ler(Ligacao& l, F f) {
  try {
    Garantir(l);
    return f(l.Conexao);
  } catch (const EDatabaseError& e) {
    if (!e.ConexaoPerdida() || e.SemConexao()) throw;
  }
  const auto limite = Clock::now() + kGracaReinicio;
  for (;;) {
    try {
      Garantir(l);
    } catch (const EDatabaseError& e) {
      // A slow attach that failed (EsperarAte set) is not tried again here.
      if (!e.SemConexao() || Clock::now() + kPassoReinicio >= limite || Clock::now() < l.EsperarAte)
        throw;
      std::this_thread::sleep_for(kPassoReinicio);
      continue;
    }
    return f(l.Conexao);
  }
}

// Worker thread: the pre-sale, redone once on a fresh attachment when the
// connection was lost in it.
TFalhaBanco PreVenda(Ligacao& l, int32_t mesa) {
  for (int tentativa = 0;; ++tentativa) {
    TFalhaBanco f;
    bool perdida = false;
    try {
      Garantir(l);
      GravaComandaPDV(l.Conexao, mesa, &f.Erro);
      // The rewrite rolled back; a dropped attachment means it was lost.
      perdida = f.Falhou() && !l.Conexao.Connected();
      f.Indisponivel = perdida;
    } catch (const EDatabaseError& e) {
      f = Falha(e);
      perdida = e.ConexaoPerdida() && !e.SemConexao();
    } catch (const std::exception& e) {
      f = Falha(e);
    }
    if (!f.Falhou() || !perdida || tentativa >= 1) return f;
  }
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

BancoPedidos::BancoPedidos(OpcoesBanco opcoes) : fOpcoes(std::move(opcoes)) {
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
  for (auto& l : fLigacoes) l->Trabalho.Parar();
  std::set<int32_t> pendentes = fPreVendasPendentes;
  for (const auto& [mesa, n] : fPreVendasNaFila) pendentes.insert(mesa);
  if (!pendentes.empty()) {
    std::string mesas;
    for (int32_t m : pendentes) mesas += (mesas.empty() ? "" : ", ") + std::to_string(m);
    LogPreVenda("Pré-venda possivelmente não regravada ao encerrar (comandas " + mesas +
                "): será conferida e refeita ao iniciar");
  }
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
          auto trabalho = NoTrabalhador(l->Trabalho, [p = l.get()] {
            TFalhaBanco r;
            try {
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
    auto t = NoTrabalhador(l.Trabalho, std::move(trabalho));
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
  auto trabalho = [l, item] {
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
    } catch (const std::exception& e) {
      static_cast<TFalhaBanco&>(g) = Falha(e);
    }
    return g;
  };
  r = co_await NoTrabalho<TGravacaoItem>(*l, std::move(trabalho));
  if (r.Gravou) Metricas::Global().ItemGravado(mesa);
  // Without a database there is nothing to rewrite the pre-sale from.
  if (r.Gravou || !r.Indisponivel) IniciarPreVenda(mesa);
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

void BancoPedidos::IniciarPreVenda(int32_t mesa, bool ao_iniciar) {
  if (fParado) return;
  ++fPreVendasNaFila[mesa];
  fTarefas.Iniciar(PreVendaNaFila(mesa, ao_iniciar));
}

Tarefa<void> BancoPedidos::PreVendaNaFila(int32_t mesa, bool ao_iniciar) {
  Ligacao* l = &ParaMesa(mesa);
  TFalhaBanco f;
  try {
    auto trabalho = NoTrabalhador(l->Trabalho, [l, mesa] { return PreVenda(*l, mesa); });
    f = co_await trabalho;
  } catch (const std::exception& e) {
    f = Falha(e);
  }
  auto it = fPreVendasNaFila.find(mesa);
  if (it != fPreVendasNaFila.end() && --it->second <= 0) fPreVendasNaFila.erase(it);
  if (f.Falhou()) {
    NotarFalha(f);
    AgendarPreVenda(mesa, f.Erro);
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
    auto trabalho = NoTrabalhador(l->Trabalho, [l] {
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

void BancoPedidos::AgendarPreVenda(int32_t mesa, const std::string& erro) {
  if (fParado) return;
  if (!fPreVendasPendentes.insert(mesa).second) return;  // its retry already runs
  LogPreVenda("Pré-venda da " + TextoMesa(mesa) + " não gravada: " + erro +
              "; nova tentativa em segundo plano");
  fTarefas.Iniciar(RetentarPreVenda(mesa));
}

Tarefa<void> BancoPedidos::RetentarPreVenda(int32_t mesa) {
  int espera = fOpcoes.IntervaloPreVendaMs;
  for (;;) {
    co_await Pausa(espera);
    // A later item of the table rewrote it meanwhile.
    if (!fPreVendasPendentes.count(mesa)) co_return;
    Ligacao* l = &ParaMesa(mesa);
    TFalhaBanco f;
    try {
      auto trabalho = NoTrabalhador(l->Trabalho, [l, mesa] { return PreVenda(*l, mesa); });
      f = co_await trabalho;
    } catch (const std::exception& e) {
      f = Falha(e);
    }
    if (!fPreVendasPendentes.count(mesa)) co_return;
    if (!f.Falhou()) {
      NotarSucesso();
      fPreVendasPendentes.erase(mesa);
      LogPreVenda("Pré-venda da " + TextoMesa(mesa) + " gravada na nova tentativa");
      co_return;
    }
    NotarFalha(f);
    espera = espera >= 15000 ? 30000 : espera * 2;
  }
}

}  // namespace zevo
