#include "shop/dialogo_terminais.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "runtime/main_thread.h"
#include "shop/banco_pedidos.h"
#include "util/number_format.h"
#include "util/riru_util.h"

namespace zevo {
namespace {

// Thrown from a session's pause or awaited result when the session is gone or
// a reset waits: the running task ends there, quietly. Not a std::exception,
// so no step takes it for a failure to report.
struct SessaoEncerrada {};

std::string SemCaracteres(std::string s, const std::string& quais) {
  s.erase(std::remove_if(s.begin(), s.end(),
                         [&](char c) { return quais.find(c) != std::string::npos; }),
          s.end());
  return s;
}

std::string RemoverCRLF(std::string s) {
  for (size_t p; (p = s.find("\r\n")) != std::string::npos;) s.erase(p, 2);
  return s;
}

// Delphi-like integer conversion of what the waiter typed: optional sign and
// digits, nothing else. Spaces around are accepted.
bool ParaInteiro(const std::string& texto, int32_t& valor) {
  int64_t v = 0;
  if (!TryStrToInt(texto, v)) return false;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  valor = static_cast<int32_t>(v);
  return true;
}

bool Enter(const Bytes& b) { return b == "\r" || b == "\n"; }
bool TeclaReinicio(const Bytes& b) { return b == "\x12" || b == "\x7f"; }
bool TeclaApagar(const Bytes& b) { return b == "\x1b" || b == "." || b == "\b"; }

constexpr char kCR = '\r';
constexpr char kLF = '\n';

}  // namespace

DialogoTerminais::DialogoTerminais(TRIRuZEvo& zevo, BancoPedidos& banco)
    : fZEvo(zevo), fBanco(banco), fPesagem(zevo) {
  fTarefas.OnErro = [this](const std::string& e) { Log("Erro no diálogo: " + e); };
}

DialogoTerminais::~DialogoTerminais() { Desligar(); }

void DialogoTerminais::Ligar() {
  fZEvo.OnConectaSessao = [this](uint64_t s, const std::string& ip) { RIRuZEvo1Conecta(s, ip); };
  fZEvo.OnDesconectaSessao = [this](uint64_t s, const std::string& ip, int erro,
                                    const std::string& desc) {
    RIRuZEvo1Desconecta(s, ip, erro, desc);
  };
  fZEvo.OnRecebeDadosSessao = [this](uint64_t s, const std::string& ip, const Bytes& dados,
                                     TRIRuZEvoEchoMode& eco) {
    RIRuZEvo1RecebeDados(s, ip, dados, eco);
  };
  fZEvo.OnRecebePesoSessao = [this](uint64_t s, const std::string& ip, double peso) {
    RIRuZEvo1RecebePeso(s, ip, peso);
  };
}

void DialogoTerminais::Desligar() {
  fZEvo.OnConectaSessao = nullptr;
  fZEvo.OnDesconectaSessao = nullptr;
  fZEvo.OnRecebeDadosSessao = nullptr;
  fZEvo.OnRecebePesoSessao = nullptr;
  fTarefas.Cancelar();
}

// ---- registry, sessions and tables ---------------------------------------------

DialogoTerminais::Registro DialogoTerminais::Buscar(const std::string& IP) const {
  auto it = FTerminalDic.find(IP);
  return it == FTerminalDic.end() ? nullptr : it->second;
}

bool DialogoTerminais::Vivo(const Registro& rec) const { return rec && Buscar(rec->IP) == rec; }

bool DialogoTerminais::Seguir(const Registro& rec) const {
  return Vivo(rec) && !rec->ReinicioPendente;
}

void DialogoTerminais::Continuar(const Registro& rec) const {
  if (!Seguir(rec)) throw SessaoEncerrada{};
}

Tarefa<void> DialogoTerminais::Pausar(Registro rec, int ms) {
  co_await Pausa(ms);
  Continuar(rec);
}

void DialogoTerminais::Enfileirar(const Registro& rec, TTerminalData::Evento ev) {
  if (rec->Fila.size() >= kMaxEventosPendentes) {
    if (ev.Prompt || ev.Peso || !TeclaReinicio(ev.Dados)) {
      Log("IP: " + rec->IP + " - fila de eventos cheia, dados descartados");
      return;
    }
    // A reset is never lost: what waited before it would be discarded by it.
    Log("IP: " + rec->IP + " - fila de eventos cheia: " + std::to_string(rec->Fila.size()) +
        " eventos descartados antes do reinício");
    rec->Fila.clear();
  }
  rec->Fila.push_back(std::move(ev));
  if (!rec->Ocupado) Iniciar(Despachar(rec));
}

Tarefa<void> DialogoTerminais::Despachar(Registro rec) {
  rec->Ocupado = true;
  while (Vivo(rec) && !rec->Fila.empty()) {
    TTerminalData::Evento ev = std::move(rec->Fila.front());
    rec->Fila.pop_front();
    try {
      if (ev.Prompt) {
        if (rec->Aviso) co_await MostrarAviso(rec);
        co_await Prompt(rec);
      } else if (ev.Peso)
        co_await ReceberPeso(rec, ev.ValorPeso);
      else
        co_await ProcessarDados(rec, std::move(ev));
    } catch (const SessaoEncerrada&) {
      // The session went, or a reset waits in the queue: the next event runs.
    } catch (const std::exception& e) {
      Log("Erro no diálogo: " + std::string(e.what()));
    }
  }
  rec->Ocupado = false;
}

const TTerminalData* DialogoTerminais::Terminal(const std::string& IP) const {
  return Buscar(IP).get();
}

void DialogoTerminais::AddTerminal(const std::string& AIp, uint64_t aSessao) {
  auto rec = std::make_shared<TTerminalData>("", 0, 0, false);
  rec->IP = AIp;
  rec->Sessao = aSessao;
  FTerminalDic[AIp] = std::move(rec);
  TabelasMudaram();
}

void DialogoTerminais::RemoveTerminal(const std::string& AIp) {
  if (FTerminalDic.erase(AIp)) TabelasMudaram();
}

const std::vector<EstadoTerminal>& DialogoTerminais::cdsEst() const {
  if (fVistasVelhas) {
    fEst.clear();
    fResp.clear();
    for (const auto& [ip, rec] : FTerminalDic) {
      if (rec->Passo != TPassoDialogo::Nenhum)
        fEst.push_back(
            EstadoTerminal{ip.substr(0, 20), std::to_string(static_cast<int>(rec->Passo))});
      if (rec->Digitado) fResp.push_back(RespostaTerminal{ip.substr(0, 20), *rec->Digitado, 0, 0});
    }
    fVistasVelhas = false;
  }
  return fEst;
}

const std::vector<RespostaTerminal>& DialogoTerminais::cdsResp() const {
  cdsEst();
  return fResp;
}

void DialogoTerminais::ApagarResposta(const Registro& rec) {
  if (!rec->Digitado) return;
  rec->Digitado.reset();
  TabelasMudaram();
}

void DialogoTerminais::SetEstado(const Registro& rec, TPassoDialogo passo) {
  if (rec->Passo == TPassoDialogo::Nenhum) return;
  rec->Passo = passo;
  TabelasMudaram();
}

void DialogoTerminais::LimparResposta(const Registro& rec) {
  if (!rec->Digitado) return;
  rec->Digitado->clear();
  TabelasMudaram();
}

void DialogoTerminais::AtualizaResposta(const std::string& AIP, const Bytes& AResp) {
  Registro rec = Buscar(AIP);
  if (!rec) return;
  if (!rec->Digitado) rec->Digitado.emplace();
  // The column holds 50 characters; what a waiter types is cut by the
  // 20-character reset long before that.
  *rec->Digitado += AResp;
  if (rec->Digitado->size() > 50) rec->Digitado->resize(50);
  TabelasMudaram();
}

void DialogoTerminais::Log(const std::string& linha) {
  if (OnLog) OnLog(linha);
}

void DialogoTerminais::TabelasMudaram() {
  fVistasVelhas = true;
  if (OnTabelasMudou) OnTabelasMudou();
}

void DialogoTerminais::Texto(const std::string& IP, const std::string& texto) {
  fZEvo.EnviarTexto(IP, texto);
}

// ---- events -----------------------------------------------------------------

void DialogoTerminais::RIRuZEvo1Conecta(uint64_t Sessao, const std::string& IP) {
  AssertMainThread();
  Log("Conectou IP: " + IP);
  // A session still registered for this address is replaced: what it had
  // typed goes, and its running work ends at its next pause.
  if (Registro anterior = Buscar(IP)) DeixarAviso(anterior);
  RemoveTerminal(IP);
  fZEvo.LimparDisplay(IP);
  Texto(IP, "Bem vindo à Kelvarin");
  AddTerminal(IP, Sessao);
  if (auto a = fAvisos.find(IP); a != fAvisos.end()) {
    if (fAvisoReconexao) {
      Registro novo = Buscar(IP);
      novo->Aviso = a->second.Item;
      novo->NumeroAviso = a->second.Numero;
    }
    fAvisos.erase(a);
  }
  const bool listado = std::any_of(fConectados.begin(), fConectados.end(), [&](const Conectado& c) {
    return Trim(RemoverCRLF(c.Texto)) == Trim(IP);
  });
  // Already listed, so the list update will not prompt it: prompt it here.
  if (listado) Enfileirar(Buscar(IP), TTerminalData::Evento{true, {}, false, 0, false});
  Iniciar(AtualizaConexoes());
}

void DialogoTerminais::RIRuZEvo1Desconecta(uint64_t Sessao, const std::string& IP, int Erro,
                                           const std::string& ErroDesc) {
  AssertMainThread();
  // Deactivation also reports connections already dropped and a closing
  // notice without address: they are logged like any other, and the rest of
  // the work finds nothing to do for them. A notice of another session than
  // the registered one leaves the registered one alone.
  Registro rec = Buscar(IP);
  const bool daSessao = rec && (Sessao == 0 || rec->Sessao == 0 || rec->Sessao == Sessao);
  if (daSessao) rec->Passou = false;
  Log("Desconectou IP: " + IP);
  Log("  - Erro: " + std::to_string(Erro) + " - " + ErroDesc);
  if (rec && !daSessao) return;
  bool mudou = false;
  for (size_t i = fConectados.size(); i-- > 0;) {
    if (fConectados[i].Texto == IP) {
      fConectados.erase(fConectados.begin() + static_cast<long>(i));
      mudou = true;
    }
  }
  // The record goes with its state and what it had typed and not completed:
  // that text must not become the start of another session's first answer
  // (a half-typed "1" would turn operator 2 into operator 12).
  if (rec) DeixarAviso(rec);
  RemoveTerminal(IP);
  if (mudou && OnConectadosMudou) OnConectadosMudou();
  Iniciar(AtualizaConexoes());
}

void DialogoTerminais::RIRuZEvo1RecebeDados(uint64_t Sessao, const std::string& IP,
                                            const Bytes& Recebido, TRIRuZEvoEchoMode& EchoMode) {
  AssertMainThread();
  // "." is an erase key like BS. Echoing it (as the terminal's data path
  // would by default) puts a dot on the display right where the erase takes
  // a character out of the answer, so the display and the answer disagree.
  const bool ecoa = Recebido.find(kCR) == Bytes::npos && Recebido != "\b" && Recebido != ".";
  EchoMode = ecoa ? TRIRuZEvoEchoMode::mdeNormal : TRIRuZEvoEchoMode::mdeNone;
  Log("IP: " + IP + " - Recebido :" + FromWin1252(Recebido));
  Registro rec = Buscar(IP);
  if (!rec || (Sessao != 0 && rec->Sessao != 0 && rec->Sessao != Sessao)) {
    EchoMode = TRIRuZEvoEchoMode::mdeNone;  // not a registered session's data
    return;
  }
  // A lone Enter while the prompt after an accepted table shows is ignored
  // as it arrives, not when its turn comes.
  if (Enter(Recebido) && rec->Passou) return;
  TTerminalData::Evento ev{false, Recebido, false, 0, false};
  if (rec->Ocupado || !rec->Fila.empty()) {
    // Taken when its turn comes, after what the terminal is busy with: its
    // echo goes then, so it lands after the prompt it answers.
    ev.EcoAdiado = ecoa;
    EchoMode = TRIRuZEvoEchoMode::mdeNone;
    if (TeclaReinicio(Recebido) && rec->Ocupado) rec->ReinicioPendente = true;
  }
  Enfileirar(rec, std::move(ev));
}

Tarefa<void> DialogoTerminais::ProcessarDados(Registro rec, TTerminalData::Evento ev) {
  const Bytes& Recebido = ev.Dados;
  const std::string IP = rec->IP;
  if (TeclaReinicio(Recebido)) rec->ReinicioPendente = false;
  // A key after an item's confirmation: that item is no longer in flight.
  if (rec->EmVoo && rec->EmVoo->Situacao == ItemEmVoo::Estado::Gravado) rec->EmVoo.reset();
  TeclaNaPesagem(rec, Recebido);
  AtualizaResposta(IP, Recebido);
  if (ev.EcoAdiado) fZEvo.Ecoar(IP, Recebido, TRIRuZEvoEchoMode::mdeNormal);
  if (rec->Digitado && rec->Digitado->size() >= 20) co_await Reiniciar(rec);
  if (Enter(Recebido)) {
    if (rec->Passou) co_return;
    if (rec->Digitado && !rec->Digitado->empty())
      co_await Avaliar(rec);
    else
      co_await Reiniciar(rec);
  } else if (TeclaReinicio(Recebido)) {
    co_await Reiniciar(rec);
  } else if (TeclaApagar(Recebido)) {
    if (rec->Digitado) {
      size_t n = rec->Digitado->size();
      rec->Digitado->resize(n >= 2 ? n - 2 : 0);
      TabelasMudaram();
    }
    fZEvo.BackSpace(IP);
  } else {
    rec->RespostaMicroterminal += Recebido;
    if (rec->Passo != TPassoDialogo::Nenhum &&
        rec->RespostaMicroterminal.find(kCR) != Bytes::npos) {
      rec->RespostaMicroterminal = RemoverCRLF(rec->RespostaMicroterminal);
      co_await Avaliar(rec);
    }
  }
}

// ---- dialog steps -------------------------------------------------------------

Tarefa<void> DialogoTerminais::ReiniciaTerminal(std::string IP) {
  Registro rec = Buscar(IP);
  if (!rec) co_return;
  try {
    co_await Reiniciar(rec);
  } catch (const SessaoEncerrada&) {
  }
}

Tarefa<void> DialogoTerminais::Reiniciar(Registro rec) {
  // Starting over leaves the item the waiter was taking, and cuts a notice
  // still showing short.
  if (rec->EmVoo && rec->EmVoo->Situacao != ItemEmVoo::Estado::Gravando) rec->EmVoo.reset();
  rec->Aviso.reset();
  ApagarResposta(rec);
  SetEstado(rec, TPassoDialogo::Operador);
  rec->RespostaMicroterminal.clear();
  rec->Passou = false;
  rec->Operador = 0;
  rec->Comanda = 0;
  co_await Prompt(rec);
}

Tarefa<void> DialogoTerminais::AlterarEstadoTerminal(std::string aIP, int /*aEstado*/) {
  Registro rec = Buscar(aIP);
  if (!rec) co_return;
  try {
    co_await Prompt(rec);
  } catch (const SessaoEncerrada&) {
  }
}

Tarefa<void> DialogoTerminais::Prompt(Registro rec) {
  const std::string aIP = rec->IP;
  fZEvo.LimparDisplay(aIP);
  co_await Pausar(rec, 150);
  if (rec->Passo == TPassoDialogo::Nenhum) {
    rec->Passo = TPassoDialogo::Operador;
    TabelasMudaram();
  }
  rec->Pesagem.NovoPrompt();
  switch (rec->Passo) {
    case TPassoDialogo::Operador:
      Texto(aIP, "Operador: ");
      break;
    case TPassoDialogo::Comanda:
      Texto(aIP, "Comanda: ");
      break;
    case TPassoDialogo::Item: {
      TTotalMesa total = co_await fBanco.TotalMesa(rec->Comanda);
      Continuar(rec);
      // The prompt still shows; the total reads 0 without the database.
      if (total.Falhou() && !total.Indisponivel) Log("Erro ao somar a comanda: " + total.Erro);
      Texto(aIP, "Valor : " + FormatFloatBr(total.Total, "#,##0.00"));
      fZEvo.PosicionarCursor(aIP, 2, 1);
      Texto(aIP, "Item: ");
      break;
    }
    case TPassoDialogo::Quantidade:
      // The first 15 characters (one byte each on the terminal).
      Texto(aIP, FromWin1252(ToWin1252(rec->Produto.DESCRICAO).substr(0, 15)));
      fZEvo.PosicionarCursor(aIP, 2, 1);
      Texto(aIP, "Qtde: ");
      IniciarPesagem(rec);
      break;
    case TPassoDialogo::Nenhum:
      break;
  }
  co_await Pausar(rec, 0);
}

Tarefa<void> DialogoTerminais::AvaliarRespostaTerminal(std::string aIP) {
  Registro rec = Buscar(aIP);
  if (!rec) co_return;
  try {
    co_await Avaliar(rec);
  } catch (const SessaoEncerrada&) {
  }
}

Tarefa<void> DialogoTerminais::Avaliar(Registro rec) {
  switch (rec->Passo) {
    case TPassoDialogo::Operador:
      co_await Operador(rec);
      break;
    case TPassoDialogo::Comanda:
      co_await Comanda(rec);
      break;
    case TPassoDialogo::Item:
      co_await Item(rec);
      break;
    case TPassoDialogo::Quantidade:
      co_await Quantidade(rec);
      break;
    case TPassoDialogo::Nenhum:
      break;
  }
}

Tarefa<void> DialogoTerminais::Operador(Registro rec) {
  const std::string IP = rec->IP;
  const std::string resposta = SemCaracteres(rec->Digitado.value_or(Bytes()), "\r");
  if (resposta.empty()) {
    co_await Reiniciar(rec);
    co_return;
  }
  bool achou = false;
  int32_t id = 0;
  std::string nome;
  int32_t numero = 0;
  if (ParaInteiro(resposta, numero)) {
    TOperadorConsultado op = co_await fBanco.ConsultarOperador(numero);
    Continuar(rec);
    if (op.Falhou() && !op.Indisponivel) Log("Erro ao consultar operador: " + op.Erro);
    achou = !op.Falhou() && op.Achou;
    id = op.ID;
    nome = op.NOME;
  }
  if (achou) {
    Texto(IP, " - " + nome);
    rec->Operador = id;
    co_await Pausar(rec, 250);
    ApagarResposta(rec);
    SetEstado(rec, TPassoDialogo::Comanda);
    co_await AtualizaConexoes();
    Continuar(rec);
    rec->RespostaMicroterminal.clear();
    rec->Passou = false;
    co_await Prompt(rec);
  } else {
    rec->Operador = 0;
    ApagarResposta(rec);
    SetEstado(rec, TPassoDialogo::Operador);
    rec->RespostaMicroterminal.clear();
    fZEvo.LimparDisplay(IP);
    co_await Pausar(rec, 0);
    Texto(IP, "OPERADOR NAO CADASTRADO");
    co_await Pausar(rec, 250);
    rec->Passou = false;
    fZEvo.LimparDisplay(IP);
    co_await Pausar(rec, 250);
    co_await Prompt(rec);
  }
}

Tarefa<void> DialogoTerminais::Comanda(Registro rec) {
  const std::string IP = rec->IP;
  const std::string resposta = SemCaracteres(rec->Digitado.value_or(Bytes()), "\r\n");
  int32_t numero = 0;
  if (resposta.empty() || !ParaInteiro(resposta, numero) || numero == 0) {
    // The typed text stays: the next answer is appended to it.
    rec->Comanda = 0;
    rec->RespostaMicroterminal.clear();
    fZEvo.LimparDisplay(IP);
    Texto(IP, "COMANDA INVALIDA");
    co_await Pausar(rec, 250);
    rec->Passou = false;
    fZEvo.LimparDisplay(IP);
    co_await Prompt(rec);
    co_return;
  }
  rec->Comanda = numero;
  ApagarResposta(rec);
  SetEstado(rec, TPassoDialogo::Item);
  rec->RespostaMicroterminal.clear();
  rec->Passou = true;
  co_await Pausar(rec, 0);
  co_await Prompt(rec);
  rec->Passou = false;
}

Tarefa<void> DialogoTerminais::Item(Registro rec) {
  const std::string IP = rec->IP;
  const Bytes texto = rec->Digitado.value_or(Bytes());
  const std::string resposta = SemCaracteres(texto, "\r");
  bool achou = false;
  if (!resposta.empty()) {
    const std::string codigo = FromWin1252(SemCaracteres(texto, "\r\n"));
    TProdutoConsultado p = co_await fBanco.ConsultarProduto(codigo);
    Continuar(rec);
    if (p.Falhou() && !p.Indisponivel) Log("Erro ao consultar produto: " + p.Erro);
    rec->Produto = p.Produto;
    achou = !rec->Produto.CODIGO.empty();
  }
  if (achou) {
    rec->EmVoo = std::make_shared<ItemEmVoo>();
    rec->EmVoo->Mesa = rec->Comanda;
    rec->EmVoo->Descricao = rec->Produto.DESCRICAO;
    ApagarResposta(rec);
    SetEstado(rec, TPassoDialogo::Quantidade);
    rec->Passou = false;
    rec->RespostaMicroterminal.clear();
    co_await Pausar(rec, 150);
    co_await Pausar(rec, 0);
    fZEvo.LimparDisplay(IP);
    co_await Prompt(rec);
    co_return;
  }
  ApagarResposta(rec);
  rec->RespostaMicroterminal.clear();
  fZEvo.LimparDisplay(IP);
  Texto(IP, "PRODUTO NAO CADASTRADO");
  co_await Pausar(rec, 150);
  rec->Passou = false;
  co_await Pausar(rec, 0);
  fZEvo.LimparDisplay(IP);
  co_await Prompt(rec);
}

Tarefa<void> DialogoTerminais::Quantidade(Registro rec) {
  const std::string IP = rec->IP;
  // A weighed product: Enter with nothing typed takes the weight shown, or
  // asks the scale again when there is none.
  const bool pesado = rec->Pesagem.Ativa && !DigitouQuantidade(rec);
  if (pesado && rec->Pesagem.Peso <= 0) {
    rec->Pesagem.SemResposta = false;
    ApagarResposta(rec);
    co_await Prompt(rec);
    co_return;
  }
  if (!pesado && rec->RespostaMicroterminal.empty()) co_await Prompt(rec);
  // The first non-empty piece between "|", CR and LF, in the Brazilian format.
  double qtde = pesado ? rec->Pesagem.Peso : 0;
  if (!pesado) {
    const Bytes texto = rec->Digitado.value_or(Bytes());
    std::string peca;
    bool tem = false;
    for (size_t i = 0; i <= texto.size(); ++i) {
      char c = i < texto.size() ? texto[i] : '|';
      if (c == '|' || c == kCR || c == kLF) {
        if (!peca.empty()) {
          tem = true;
          break;
        }
      } else {
        peca += c;
      }
    }
    if (!tem || !StrToFloatBr(FromWin1252(peca), qtde)) {
      co_await Prompt(rec);
      qtde = 0;
    }
  }
  ApagarResposta(rec);

  auto invalida = [&](int pausa) -> Tarefa<void> {
    rec->RespostaMicroterminal.clear();
    fZEvo.LimparDisplay(IP);
    Texto(IP, "QUANTIDADE INVALIDA");
    co_await Pausar(rec, pausa);
    rec->Passou = false;
    SetEstado(rec, TPassoDialogo::Quantidade);
    LimparResposta(rec);
    co_await Pausar(rec, 0);
    fZEvo.LimparDisplay(IP);
    co_await Prompt(rec);
  };

  if (qtde == 0) {
    co_await invalida(150);
    co_return;
  }
  bool ok = false;
  if (rec->Comanda != 0) {
    TItemComanda item;
    item.Mesa = rec->Comanda;
    item.Operador = rec->Operador;
    item.Qtde = qtde;
    item.Produto = rec->Produto;
    // The line and its pre-sale are written by the database worker; a pre-sale
    // that failed is retried there in the background and reported in the logs.
    // The item in flight follows the recording even when the session ends
    // meanwhile: a notice left for the address reads its outcome.
    std::shared_ptr<ItemEmVoo> voo = rec->EmVoo;
    if (voo) {
      voo->Qtde = qtde;
      voo->Situacao = ItemEmVoo::Estado::Gravando;
    }
    TGravacaoItem r = co_await fBanco.GravarItem(std::move(item));
    if (voo)
      voo->Situacao = r.Gravou          ? ItemEmVoo::Estado::Gravado
                      : r.TalvezGravado ? ItemEmVoo::Estado::Incerto
                                        : ItemEmVoo::Estado::Digitando;
    if (r.Falhou() && !r.Indisponivel)
      Log("Erro ao gravar item da comanda " + std::to_string(rec->Comanda) + ": " + r.Erro);
    Continuar(rec);
    // A recorded line is never answered as failed.
    ok = r.Gravou;
  } else {
    co_await invalida(250);
    ok = true;
  }
  if (ok) {
    rec->Passou = false;
    SetEstado(rec, TPassoDialogo::Item);
    rec->RespostaMicroterminal.clear();
    fZEvo.LimparDisplay(IP);
    co_await Prompt(rec);
  } else {
    co_await invalida(250);
  }
}

// ---- reconnection notice ---------------------------------------------------------

void DialogoTerminais::DeixarAviso(const Registro& rec) {
  if (!fAvisoReconexao) return;
  const std::string IP = rec->IP;
  // The item in flight, or else the notice this session was given and had
  // not shown in full (it dropped again while waiting for the recording or
  // during the 3 s): the waiter has not been told yet. That notice keeps its
  // number, so it still expires 10 minutes after the drop that left it, and a
  // terminal that keeps dropping adds no timers.
  std::shared_ptr<const ItemEmVoo> item = rec->EmVoo;
  uint64_t numero = 0;
  if (!item && rec->Aviso && fAvisosValidos.count(rec->NumeroAviso)) {
    item = rec->Aviso;
    numero = rec->NumeroAviso;
  }
  if (!item) {
    // The session ended cleanly: an older notice for the address is stale.
    fAvisos.erase(IP);
    return;
  }
  if (fAvisos.size() >= kMaxAvisos && !fAvisos.count(IP)) {
    auto velho = std::min_element(fAvisos.begin(), fAvisos.end(), [](const auto& a, const auto& b) {
      return a.second.Numero < b.second.Numero;
    });
    fAvisos.erase(velho);
  }
  const bool novo = numero == 0;
  if (novo) numero = ++fNumeroAviso;
  fAvisos[IP] = AvisoDeixado{std::move(item), numero};
  if (!novo) return;
  fAvisosValidos.insert(numero);
  PostDelayed(kValidadeAvisoMs, [vivo = fVida.Observar(), this, IP, numero] {
    if (!vivo) return;
    fAvisosValidos.erase(numero);
    auto a = fAvisos.find(IP);
    if (a != fAvisos.end() && a->second.Numero == numero) fAvisos.erase(a);
  });
}

Tarefa<void> DialogoTerminais::MostrarAviso(Registro rec) {
  // The notice stays with the session until it has shown in full: a session
  // that ends before passes it on to the next one (DeixarAviso).
  std::shared_ptr<const ItemEmVoo> a = rec->Aviso;
  const std::string IP = rec->IP;
  // A recording still under way when the session ended: its outcome decides.
  for (int t = 0; a->Situacao == ItemEmVoo::Estado::Gravando && t < kEsperaGravacaoMs; t += 100)
    co_await Pausar(rec, 100);
  const std::string descricao = FromWin1252(ToWin1252(a->Descricao).substr(0, 20));
  // Line 2 says what became of the item, line 3 which item it was; a
  // recorded one shows its description and quantity.
  std::string linha2 = descricao, linha3, resumo;
  switch (a->Situacao) {
    case ItemEmVoo::Estado::Gravado:
      linha3 = "Qtde: " + FormatFloatBr(a->Qtde, "0.###");
      resumo = "gravado " + a->Descricao + " x " + FormatFloatBr(a->Qtde, "0.###");
      break;
    case ItemEmVoo::Estado::Digitando:
      linha2 = "ITEM NAO GRAVADO";
      resumo = "não gravado " + a->Descricao;
      break;
    case ItemEmVoo::Estado::Incerto:
      // Lost in its commit: "not recorded" could make the waiter order it
      // twice.
      linha2 = "ITEM NAO CONFIRMADO";
      resumo = "talvez gravado " + a->Descricao;
      break;
    case ItemEmVoo::Estado::Gravando:
      linha2 = "ITEM EM GRAVACAO";
      resumo = "ainda em gravação " + a->Descricao;
      break;
  }
  if (linha3.empty()) linha3 = descricao;
  fZEvo.LimparDisplay(IP);
  Texto(IP, "Mesa: " + std::to_string(a->Mesa));
  fZEvo.PosicionarCursor(IP, 2, 1);
  Texto(IP, linha2);
  fZEvo.PosicionarCursor(IP, 3, 1);
  Texto(IP, linha3);
  Log("IP: " + IP + " - Aviso de reconexão, mesa " + std::to_string(a->Mesa) + ": " + resumo);
  co_await Pausar(rec, kDuracaoAvisoMs);
  rec->Aviso.reset();
}

Tarefa<void> DialogoTerminais::AtualizaConexoes() {
  std::vector<std::string> novos;
  for (const TRIRuZEvoTerminalConectado& viva : fZEvo.ConexoesVivas()) {
    const std::string endereco = Trim(viva.IP);
    bool listado = std::any_of(fConectados.begin(), fConectados.end(), [&](const Conectado& c) {
      return Trim(RemoverCRLF(c.Texto)) == endereco;
    });
    if (!listado) {
      fConectados.push_back(Conectado{endereco, false});
      novos.push_back(endereco);
    }
  }
  if (!novos.empty() && OnConectadosMudou) OnConectadosMudou();
  // The first prompt runs as the terminal's own task, so it never interleaves
  // with the work of keys typed meanwhile.
  for (const std::string& ip : novos)
    if (Registro rec = Buscar(ip))
      Enfileirar(rec, TTerminalData::Evento{true, {}, false, 0, false});
  co_await Pausa(0);
}

}  // namespace zevo
