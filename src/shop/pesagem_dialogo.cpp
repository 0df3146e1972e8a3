// The dialog's weighing step: DialogoTerminais members that ask the terminal's
// scale at the quantity prompt of a product sold by weight (see
// pesagem_mesa.h for what the waiter sees).
#include <exception>

#include "scales/bal_valores.h"
#include "shop/dialogo_terminais.h"
#include "util/riru_util.h"

namespace zevo {

namespace {

// The text left-aligned in a line of 20 columns, cut when longer.
std::string Linha20(const std::string& texto) {
  Bytes b = ToWin1252(texto);
  b.resize(20, ' ');
  return FromWin1252(b);
}

}  // namespace

std::string DialogoTerminais::ConfigurarBalanca(const std::string& aModelo,
                                                const std::string& aSerial) {
  std::string erro = fPesagem.Configurar(aModelo, aSerial);
  if (!erro.empty())
    Log(erro);
  else if (fPesagem.Ligada())
    Log(std::string("Pesagem na mesa: balança ") + InfoModelo(fPesagem.Modelo()).Texto +
        " na serial " + std::to_string(fPesagem.Serial()) + " do terminal");
  return erro;
}

void DialogoTerminais::RIRuZEvo1RecebePeso(uint64_t Sessao, const std::string& IP,
                                           double PesoRecebido) {
  Log("IP: " + IP + " - Peso: " + FormatFloatBr(PesoRecebido, "0.0000"));
  Registro rec = Buscar(IP);
  // Nobody is waiting for it (or it belongs to a session gone since).
  if (!rec || (Sessao != 0 && rec->Sessao != 0 && rec->Sessao != Sessao) || !rec->Pesagem.Ativa)
    return;
  // Only the answer to this prompt's own request: a weight that comes late
  // (after its -9) or unasked is never offered as the quantity.
  if (!rec->Pesagem.Pedido) {
    Log("IP: " + IP + " - Peso não pedido, ignorado");
    return;
  }
  rec->Pesagem.Pedido = false;
  TTerminalData::Evento ev;
  ev.Peso = true;
  ev.ValorPeso = PesoRecebido;
  Enfileirar(rec, std::move(ev));
}

void DialogoTerminais::IniciarPesagem(const Registro& rec) {
  if (!fPesagem.Pesar(rec->Produto.UNIDADE)) return;
  rec->Pesagem.Ativa = true;
  if (rec->Pesagem.SemResposta) return;  // Enter asks
  PedirPeso(rec);
}

void DialogoTerminais::PedirPeso(const Registro& rec) {
  try {
    rec->Pesagem.Pedido = true;
    fZEvo.SolicitarPeso(rec->IP, fPesagem.Serial());
  } catch (const std::exception& e) {
    // The prompt stays: the quantity is typed.
    Log("Erro ao pedir o peso: " + std::string(e.what()));
    rec->Pesagem.Ativa = false;
    rec->Pesagem.Pedido = false;
  }
}

bool DialogoTerminais::DigitouQuantidade(const Registro& rec) {
  if (!rec->Digitado) return false;
  for (char c : *rec->Digitado)
    if (c != '\r' && c != '\n') return true;
  return false;
}

void DialogoTerminais::LinhaQuantidade(const std::string& IP, const std::string& texto) {
  fZEvo.PosicionarCursor(IP, 2, 1);
  Texto(IP, Linha20(texto));
  fZEvo.PosicionarCursor(IP, 2, static_cast<int>(ToWin1252(texto).size()) + 1);
}

void DialogoTerminais::TeclaNaPesagem(const Registro& rec, const Bytes& Recebido) {
  if (!rec->Pesagem.Ativa || rec->Pesagem.Peso <= 0) return;
  if (Recebido == "\r" || Recebido == "\n") return;  // Enter confirms the weight
  // Anything else: the weight goes, what is typed is the quantity. The line
  // is cleared before the key's echo is queued; an erase key's backspace
  // then lands where the weight began.
  rec->Pesagem.Peso = 0;
  const bool apaga = Recebido == "\b" || Recebido == "\x1b" || Recebido == ".";
  LinhaQuantidade(rec->IP, "Qtde: ");
  if (apaga) fZEvo.PosicionarCursor(rec->IP, 2, 8);
}

Tarefa<void> DialogoTerminais::ReceberPeso(Registro rec, double peso) {
  const std::string IP = rec->IP;
  TPesagemTerminal& p = rec->Pesagem;
  const uint32_t geracao = p.Geracao;
  p.SemResposta = peso == kPesoFalha;
  // Only the quantity prompt of a weighed product, before anything is typed.
  if (!p.Ativa || rec->Passo != TPassoDialogo::Quantidade || DigitouQuantidade(rec)) co_return;
  // A weight counts once the model's number of equal readings in a row came.
  const bool peso_valido = peso > 0 && fPesagem.Plausivel(peso);
  if (peso_valido && peso == p.UltimaLeitura)
    ++p.Iguais;
  else
    p.Iguais = peso_valido ? 1 : 0;
  p.UltimaLeitura = peso_valido ? peso : 0;
  const bool assentado = peso_valido && p.Iguais >= fPesagem.LeiturasParaEstabilizar();
  const std::string descricao = FromWin1252(ToWin1252(rec->Produto.DESCRICAO).substr(0, 15));
  fZEvo.PosicionarCursor(IP, 1, 1);
  if (assentado) {
    p.Peso = peso;
    Texto(IP, Linha20(descricao));
    LinhaQuantidade(IP, "Qtde: " + PesagemMesa::TextoLeitura(peso));
    co_return;
  }
  p.Peso = 0;
  // A weight still settling shows as unstable.
  Texto(IP, Linha20(fPesagem.TextoLeituraLimitada(peso_valido ? kPesoInstavel : peso)));
  LinhaQuantidade(IP, "Qtde: ");
  // Unstable, still settling, or (for a model that settles by repetition)
  // nothing yet: ask again.
  const bool pedirDeNovo = peso_valido || peso == kPesoInstavel ||
                           (peso == kPesoNenhum && fPesagem.LeiturasParaEstabilizar() > 1);
  if (!pedirDeNovo || p.Releituras >= PesagemMesa::kMaxReleituras) co_return;
  // An unstable plate settles: ask again in a moment.
  co_await Pausar(rec, PesagemMesa::kPausaReleitura);
  if (p.Geracao != geracao || !p.Ativa || p.Pedido || DigitouQuantidade(rec) ||
      rec->Passo != TPassoDialogo::Quantidade)
    co_return;
  ++p.Releituras;
  PedirPeso(rec);
}

}  // namespace zevo
