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

bool IgualSemCaixa(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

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

constexpr char kCR = '\r';
constexpr char kLF = '\n';

}  // namespace

DialogoTerminais::DialogoTerminais(TRIRuZEvo& zevo, BancoPedidos& banco)
    : fZEvo(zevo), fBanco(banco), fPesagem(zevo) {
  fTarefas.OnErro = [this](const std::string& e) { Log("Erro no diálogo: " + e); };
}

DialogoTerminais::~DialogoTerminais() { Desligar(); }

void DialogoTerminais::Ligar() {
  fZEvo.OnConecta = [this](const std::string& ip) { RIRuZEvo1Conecta(ip); };
  fZEvo.OnDesconecta = [this](const std::string& ip, int erro, const std::string& desc) {
    RIRuZEvo1Desconecta(ip, erro, desc);
  };
  fZEvo.OnRecebeDados = [this](const std::string& ip, const Bytes& dados, TRIRuZEvoEchoMode& eco) {
    RIRuZEvo1RecebeDados(ip, dados, eco);
  };
  fZEvo.OnRecebePeso = [this](const std::string& ip, double peso) {
    RIRuZEvo1RecebePeso(ip, peso);
  };
}

void DialogoTerminais::Desligar() {
  fZEvo.OnConecta = nullptr;
  fZEvo.OnDesconecta = nullptr;
  fZEvo.OnRecebeDados = nullptr;
  fZEvo.OnRecebePeso = nullptr;
  fTarefas.Cancelar();
}

// ---- registry and tables ----------------------------------------------------

DialogoTerminais::Registro DialogoTerminais::Buscar(const std::string& IP) const {
  auto it = FTerminalDic.find(IP);
  return it == FTerminalDic.end() ? nullptr : it->second;
}

bool DialogoTerminais::Vivo(const std::string& IP, const Registro& rec) const {
  return rec && Buscar(IP) == rec;
}

bool DialogoTerminais::Seguir(const std::string& IP, const Registro& rec) const {
  return Vivo(IP, rec) && !rec->ReinicioPendente;
}

void DialogoTerminais::Enfileirar(const std::string& IP, const Registro& rec,
                                  TTerminalData::Evento ev) {
  if (rec->Fila.size() >= kMaxEventosPendentes) {
    Log("IP: " + IP + " - fila de eventos cheia, dados descartados");
    return;
  }
  rec->Fila.push_back(std::move(ev));
  if (!rec->Ocupado) Iniciar(Despachar(IP, rec));
}

Tarefa<void> DialogoTerminais::Despachar(std::string IP, Registro rec) {
  rec->Ocupado = true;
  while (Vivo(IP, rec) && !rec->Fila.empty()) {
    TTerminalData::Evento ev = std::move(rec->Fila.front());
    rec->Fila.pop_front();
    try {
      if (ev.Prompt)
        co_await AlterarEstadoTerminal(IP, 1);
      else if (ev.Peso)
        co_await ReceberPeso(IP, rec, ev.ValorPeso);
      else
        co_await ProcessarDados(IP, rec, std::move(ev.Dados));
    } catch (const std::exception& e) {
      Log("Erro no diálogo: " + std::string(e.what()));
    }
  }
  rec->Ocupado = false;
}

const TTerminalData* DialogoTerminais::Terminal(const std::string& IP) const {
  return Buscar(IP).get();
}

void DialogoTerminais::AddTerminal(const std::string& AIp) {
  FTerminalDic[AIp] = std::make_shared<TTerminalData>("", 0, 0, false);
}

void DialogoTerminais::RemoveTerminal(const std::string& AIp) { FTerminalDic.erase(AIp); }

EstadoTerminal* DialogoTerminais::Estado(const std::string& IP) {
  for (auto& r : fEst)
    if (IgualSemCaixa(r.IP, IP)) return &r;
  return nullptr;
}

RespostaTerminal* DialogoTerminais::Resposta(const std::string& IP) {
  for (auto& r : fResp)
    if (IgualSemCaixa(r.IP, IP)) return &r;
  return nullptr;
}

void DialogoTerminais::ApagarResposta(const std::string& IP) {
  auto it = std::find_if(fResp.begin(), fResp.end(),
                         [&](const RespostaTerminal& r) { return IgualSemCaixa(r.IP, IP); });
  if (it != fResp.end()) {
    fResp.erase(it);
    TabelasMudaram();
  }
}

void DialogoTerminais::ApagarEstado(const std::string& IP) {
  auto it = std::find_if(fEst.begin(), fEst.end(),
                         [&](const EstadoTerminal& r) { return IgualSemCaixa(r.IP, IP); });
  if (it != fEst.end()) {
    fEst.erase(it);
    TabelasMudaram();
  }
}

void DialogoTerminais::SetEstado(const std::string& IP, const std::string& estado) {
  if (auto* e = Estado(IP)) {
    e->ESTADO = estado;
    TabelasMudaram();
  }
}

void DialogoTerminais::LimparResposta(const std::string& IP) {
  if (auto* r = Resposta(IP)) {
    r->RESPTEXTO.clear();
    r->RESPVALOR = 0;
    TabelasMudaram();
  }
}

void DialogoTerminais::AtualizaResposta(const std::string& AIP, const Bytes& AResp) {
  auto* r = Resposta(AIP);
  if (!r) {
    fResp.push_back(RespostaTerminal{AIP.substr(0, 20), {}, 0, 0});
    r = &fResp.back();
  }
  // The column holds 50 characters; what a waiter types is cut by the
  // 20-character reset long before that.
  r->RESPTEXTO += AResp;
  if (r->RESPTEXTO.size() > 50) r->RESPTEXTO.resize(50);
  TabelasMudaram();
}

void DialogoTerminais::Log(const std::string& linha) {
  if (OnLog) OnLog(linha);
}

void DialogoTerminais::TabelasMudaram() {
  if (OnTabelasMudou) OnTabelasMudou();
}

void DialogoTerminais::Texto(const std::string& IP, const std::string& texto) {
  fZEvo.EnviarTexto(IP, texto);
}

// ---- events -----------------------------------------------------------------

void DialogoTerminais::RIRuZEvo1Conecta(const std::string& IP) {
  AssertMainThread();
  Log("Conectou IP: " + IP);
  // A new session for an address that is still registered replaces the old
  // one: what the old session had typed goes, and its running work stops at
  // its next pause (its record is no longer the registered one).
  const bool substitui = Buscar(IP) != nullptr;
  if (substitui) ApagarResposta(IP);
  fZEvo.LimparDisplay(IP);
  Texto(IP, "Bem vindo à Kelvarin");
  AddTerminal(IP);
  const bool listado = std::any_of(fConectados.begin(), fConectados.end(), [&](const Conectado& c) {
    return Trim(RemoverCRLF(c.Texto)) == Trim(IP);
  });
  if (listado) {
    // Already listed, so the list update will not prompt it: start afresh.
    SetEstado(IP, "1");
    Enfileirar(IP, Buscar(IP), TTerminalData::Evento{true, {}});
  }
  Iniciar(AtualizaConexoes());
}

void DialogoTerminais::RIRuZEvo1Desconecta(const std::string& IP, int Erro,
                                           const std::string& ErroDesc) {
  AssertMainThread();
  // Deactivation also reports connections already dropped and a closing
  // notice without address: they are logged like any other, and the rest of
  // the work finds nothing to do for them.
  if (auto rec = Buscar(IP)) rec->Passou = false;
  Log("Desconectou IP: " + IP);
  Log("  - Erro: " + std::to_string(Erro) + " - " + ErroDesc);
  bool mudou = false;
  for (size_t i = fConectados.size(); i-- > 0;) {
    if (fConectados[i].Texto == IP) {
      fConectados.erase(fConectados.begin() + static_cast<long>(i));
      ApagarEstado(IP);
      mudou = true;
    }
  }
  // What the terminal had typed and not completed goes with it, so that it is
  // not prefixed to its first answer after reconnecting.
  if (!IP.empty() && Buscar(IP)) ApagarResposta(IP);
  RemoveTerminal(IP);
  if (mudou && OnConectadosMudou) OnConectadosMudou();
  Iniciar(AtualizaConexoes());
}

void DialogoTerminais::RIRuZEvo1RecebeDados(const std::string& IP, const Bytes& Recebido,
                                            TRIRuZEvoEchoMode& EchoMode) {
  AssertMainThread();
  // "." is an erase key like BS: echoing it would show a dot right where the
  // erase took a character away.
  if (Recebido.find(kCR) != Bytes::npos || Recebido == "\b" || Recebido == ".")
    EchoMode = TRIRuZEvoEchoMode::mdeNone;
  else
    EchoMode = TRIRuZEvoEchoMode::mdeNormal;
  Log("IP: " + IP + " - Recebido :" + FromWin1252(Recebido));
  AtualizaResposta(IP, Recebido);
  Registro rec = Buscar(IP);
  if (!rec) return;  // data of a terminal that is not registered
  TeclaNaPesagem(IP, rec, Recebido);
  // A lone Enter while the prompt after an accepted table shows is ignored
  // as it arrives, not when its turn comes.
  if ((Recebido == "\r" || Recebido == "\n") && rec->Passou) return;
  if ((Recebido == "\x12" || Recebido == "\x7f") && rec->Ocupado) rec->ReinicioPendente = true;
  Enfileirar(IP, rec, TTerminalData::Evento{false, Recebido});
}

Tarefa<void> DialogoTerminais::ProcessarDados(std::string IP, Registro rec, Bytes Recebido) {
  if (Recebido == "\x12" || Recebido == "\x7f") rec->ReinicioPendente = false;
  auto* resp = Resposta(IP);
  if (resp && resp->RESPTEXTO.size() >= 20) {
    co_await ReiniciaTerminal(IP);
    if (!Seguir(IP, rec)) co_return;
  }
  if (Recebido == "\r" || Recebido == "\n") {
    resp = Resposta(IP);
    if (resp && !resp->RESPTEXTO.empty())
      co_await AvaliarRespostaTerminal(IP);
    else
      co_await ReiniciaTerminal(IP);
  } else if (Recebido == "\x12") {
    co_await ReiniciaTerminal(IP);
  } else if (Recebido == "\x1b" || Recebido == "." || Recebido == "\b") {
    if (auto* r = Resposta(IP)) {
      size_t n = r->RESPTEXTO.size();
      r->RESPTEXTO.resize(n >= 2 ? n - 2 : 0);
      TabelasMudaram();
    }
    fZEvo.BackSpace(IP);
  } else if (Recebido == "\x7f") {
    co_await ReiniciaTerminal(IP);
  } else {
    rec->RespostaMicroterminal += Recebido;
    auto* e = Estado(IP);
    bool passo =
        e && (e->ESTADO == "1" || e->ESTADO == "2" || e->ESTADO == "3" || e->ESTADO == "4");
    if (passo && rec->RespostaMicroterminal.find(kCR) != Bytes::npos) {
      rec->RespostaMicroterminal = RemoverCRLF(rec->RespostaMicroterminal);
      co_await AvaliarRespostaTerminal(IP);
    }
  }
}

// ---- dialog steps -------------------------------------------------------------

Tarefa<void> DialogoTerminais::ReiniciaTerminal(std::string IP) {
  ApagarResposta(IP);
  SetEstado(IP, "1");
  if (auto rec = Buscar(IP)) {
    rec->RespostaMicroterminal.clear();
    rec->Passou = false;
    rec->Operador = 0;
    rec->Comanda = 0;
  }
  co_await AlterarEstadoTerminal(IP, 1);
}

Tarefa<void> DialogoTerminais::AlterarEstadoTerminal(std::string aIP, int /*aEstado*/) {
  Registro rec = Buscar(aIP);
  fZEvo.LimparDisplay(aIP);
  co_await Pausa(150);
  // A terminal that went away (or came back as a new record) meanwhile.
  if (!Seguir(aIP, rec)) co_return;
  if (!Estado(aIP)) {
    fEst.push_back(EstadoTerminal{aIP.substr(0, 20), "1"});
    TabelasMudaram();
  }
  const std::string estado = Estado(aIP)->ESTADO;
  rec->Pesagem.NovoPrompt();
  if (estado == "1") {
    Texto(aIP, "Operador: ");
  } else if (estado == "2") {
    Texto(aIP, "Comanda: ");
  } else if (estado == "3") {
    TTotalMesa total = co_await fBanco.TotalMesa(rec->Comanda);
    if (!Seguir(aIP, rec)) co_return;
    // The prompt still shows; the total reads 0 without the database.
    if (total.Falhou() && !total.Indisponivel) Log("Erro ao somar a comanda: " + total.Erro);
    Texto(aIP, "Valor : " + FormatFloatBr(total.Total, "#,##0.00"));
    fZEvo.PosicionarCursor(aIP, 2, 1);
    Texto(aIP, "Item: ");
  } else if (estado == "4") {
    // The first 15 characters (one byte each on the terminal).
    Texto(aIP, FromWin1252(ToWin1252(rec->Produto.DESCRICAO).substr(0, 15)));
    fZEvo.PosicionarCursor(aIP, 2, 1);
    Texto(aIP, "Qtde: ");
    IniciarPesagem(aIP, rec);
  }
  co_await Pausa(0);
}

Tarefa<void> DialogoTerminais::AvaliarRespostaTerminal(std::string aIP) {
  Registro rec = Buscar(aIP);
  auto* e = Estado(aIP);
  if (!rec || !e) co_return;
  const std::string estado = e->ESTADO;
  if (estado == "1")
    co_await Operador(aIP, rec);
  else if (estado == "2")
    co_await Comanda(aIP, rec);
  else if (estado == "3")
    co_await Item(aIP, rec);
  else if (estado == "4")
    co_await Quantidade(aIP, rec);
}

namespace {
Bytes RespTexto(const RespostaTerminal* r) { return r ? r->RESPTEXTO : Bytes(); }
}  // namespace

Tarefa<void> DialogoTerminais::Operador(std::string IP, Registro rec) {
  const std::string resposta = SemCaracteres(RespTexto(Resposta(IP)), "\r");
  if (resposta.empty()) {
    co_await ReiniciaTerminal(IP);
    co_return;
  }
  bool achou = false;
  int32_t id = 0;
  std::string nome;
  int32_t numero = 0;
  if (ParaInteiro(resposta, numero)) {
    TOperadorConsultado op = co_await fBanco.ConsultarOperador(numero);
    if (!Seguir(IP, rec)) co_return;
    if (op.Falhou() && !op.Indisponivel) Log("Erro ao consultar operador: " + op.Erro);
    achou = !op.Falhou() && op.Achou;
    id = op.ID;
    nome = op.NOME;
  }
  if (achou) {
    Texto(IP, " - " + nome);
    rec->Operador = id;
    co_await Pausa(250);
    if (!Seguir(IP, rec)) co_return;
    ApagarResposta(IP);
    SetEstado(IP, "2");
    co_await AtualizaConexoes();
    if (!Seguir(IP, rec)) co_return;
    rec->RespostaMicroterminal.clear();
    rec->Passou = false;
    co_await AlterarEstadoTerminal(IP, 2);
  } else {
    rec->Operador = 0;
    ApagarResposta(IP);
    SetEstado(IP, "1");
    rec->RespostaMicroterminal.clear();
    fZEvo.LimparDisplay(IP);
    co_await Pausa(0);
    if (!Seguir(IP, rec)) co_return;
    Texto(IP, "OPERADOR NAO CADASTRADO");
    co_await Pausa(250);
    if (!Seguir(IP, rec)) co_return;
    rec->Passou = false;
    fZEvo.LimparDisplay(IP);
    co_await Pausa(250);
    if (!Seguir(IP, rec)) co_return;
    co_await AlterarEstadoTerminal(IP, 1);
  }
}

Tarefa<void> DialogoTerminais::Comanda(std::string IP, Registro rec) {
  const std::string resposta = SemCaracteres(RespTexto(Resposta(IP)), "\r\n");
  int32_t numero = 0;
  if (resposta.empty() || !ParaInteiro(resposta, numero) || numero == 0) {
    rec->Comanda = 0;
    rec->RespostaMicroterminal.clear();
    fZEvo.LimparDisplay(IP);
    Texto(IP, "COMANDA INVALIDA");
    co_await Pausa(250);
    if (!Seguir(IP, rec)) co_return;
    rec->Passou = false;
    fZEvo.LimparDisplay(IP);
    co_await AlterarEstadoTerminal(IP, 2);
    co_return;
  }
  rec->Comanda = numero;
  ApagarResposta(IP);
  SetEstado(IP, "3");
  rec->RespostaMicroterminal.clear();
  rec->Passou = true;
  co_await Pausa(0);
  if (!Seguir(IP, rec)) co_return;
  co_await AlterarEstadoTerminal(IP, 3);
  if (!Seguir(IP, rec)) co_return;
  rec->Passou = false;
}

Tarefa<void> DialogoTerminais::Item(std::string IP, Registro rec) {
  const Bytes texto = RespTexto(Resposta(IP));
  const std::string resposta = SemCaracteres(texto, "\r");
  bool achou = false;
  if (!resposta.empty()) {
    const std::string codigo = FromWin1252(SemCaracteres(texto, "\r\n"));
    TProdutoConsultado p = co_await fBanco.ConsultarProduto(codigo);
    if (!Seguir(IP, rec)) co_return;
    if (p.Falhou() && !p.Indisponivel) Log("Erro ao consultar produto: " + p.Erro);
    rec->Produto = p.Produto;
    achou = !rec->Produto.CODIGO.empty();
  }
  if (achou) {
    ApagarResposta(IP);
    SetEstado(IP, "4");
    rec->Passou = false;
    rec->RespostaMicroterminal.clear();
    co_await Pausa(150);
    if (!Seguir(IP, rec)) co_return;
    co_await Pausa(0);
    if (!Seguir(IP, rec)) co_return;
    fZEvo.LimparDisplay(IP);
    co_await AlterarEstadoTerminal(IP, 4);
    co_return;
  }
  ApagarResposta(IP);
  rec->RespostaMicroterminal.clear();
  fZEvo.LimparDisplay(IP);
  Texto(IP, "PRODUTO NAO CADASTRADO");
  co_await Pausa(150);
  if (!Seguir(IP, rec)) co_return;
  rec->Passou = false;
  co_await Pausa(0);
  if (!Seguir(IP, rec)) co_return;
  fZEvo.LimparDisplay(IP);
  co_await AlterarEstadoTerminal(IP, 3);
}

Tarefa<void> DialogoTerminais::Quantidade(std::string IP, Registro rec) {
  // A weighed product: Enter with nothing typed takes the weight shown, or
  // asks the scale again when there is none.
  const bool pesado = rec->Pesagem.Ativa && !DigitouQuantidade(IP);
  if (pesado && rec->Pesagem.Peso <= 0) {
    rec->Pesagem.SemResposta = false;
    ApagarResposta(IP);
    co_await AlterarEstadoTerminal(IP, 4);
    co_return;
  }
  if (!pesado && rec->RespostaMicroterminal.empty()) {
    co_await AlterarEstadoTerminal(IP, 4);
    if (!Seguir(IP, rec)) co_return;
  }
  // The first non-empty piece between "|", CR and LF, in the Brazilian format.
  double qtde = pesado ? rec->Pesagem.Peso : 0;
  if (!pesado) {
    const Bytes texto = RespTexto(Resposta(IP));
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
      co_await AlterarEstadoTerminal(IP, 4);
      if (!Seguir(IP, rec)) co_return;
      qtde = 0;
    }
  }
  ApagarResposta(IP);

  auto invalida = [&](int pausa) -> Tarefa<void> {
    rec->RespostaMicroterminal.clear();
    fZEvo.LimparDisplay(IP);
    Texto(IP, "QUANTIDADE INVALIDA");
    co_await Pausa(pausa);
    if (!Seguir(IP, rec)) co_return;
    rec->Passou = false;
    SetEstado(IP, "4");
    LimparResposta(IP);
    co_await Pausa(0);
    if (!Seguir(IP, rec)) co_return;
    fZEvo.LimparDisplay(IP);
    co_await AlterarEstadoTerminal(IP, 4);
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
    TGravacaoItem r = co_await fBanco.GravarItem(std::move(item));
    if (r.Falhou() && !r.Indisponivel)
      Log("Erro ao gravar item da comanda " + std::to_string(rec->Comanda) + ": " + r.Erro);
    if (!Seguir(IP, rec)) co_return;
    // A recorded line is never answered as failed.
    ok = r.Gravou;
  } else {
    co_await invalida(250);
    if (!Seguir(IP, rec)) co_return;
    ok = true;
  }
  if (ok) {
    rec->Passou = false;
    SetEstado(IP, "3");
    rec->RespostaMicroterminal.clear();
    fZEvo.LimparDisplay(IP);
    co_await AlterarEstadoTerminal(IP, 3);
  } else {
    co_await invalida(250);
  }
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
    if (Registro rec = Buscar(ip)) Enfileirar(ip, rec, TTerminalData::Evento{true, {}});
  co_await Pausa(0);
}

}  // namespace zevo
