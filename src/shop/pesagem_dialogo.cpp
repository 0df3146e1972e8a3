// The dialog's weighing step: DialogoTerminais members that ask the terminal's
// scale at the quantity prompt of a product sold by weight (see
// pesagem_mesa.h for what the waiter sees).
#include <exception>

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

void DialogoTerminais::RIRuZEvo1RecebePeso(const std::string& IP, double PesoRecebido) {
  Log("IP: " + IP + " - Peso: " + FormatFloatBr(PesoRecebido, "0.000"));
  Registro rec = Buscar(IP);
  if (!rec || !rec->Pesagem.Ativa) return;  // nobody is waiting for it
  TTerminalData::Evento ev;
  ev.Peso = true;
  ev.ValorPeso = PesoRecebido;
  Enfileirar(IP, rec, std::move(ev));
}

void DialogoTerminais::IniciarPesagem(const std::string& IP, const Registro& rec) {
  if (!fPesagem.Pesar(rec->Produto.UNIDADE)) return;
  rec->Pesagem.Ativa = true;
  if (rec->Pesagem.SemResposta) return;  // Enter asks
  try {
    fZEvo.SolicitarPeso(IP, fPesagem.Serial());
  } catch (const std::exception& e) {
    // The prompt stays: the quantity is typed.
    Log("Erro ao pedir o peso: " + std::string(e.what()));
    rec->Pesagem.Ativa = false;
  }
}

bool DialogoTerminais::DigitouQuantidade(const std::string& IP) {
  const RespostaTerminal* r = Resposta(IP);
  if (!r) return false;
  for (char c : r->RESPTEXTO)
    if (c != '\r' && c != '\n') return true;
  return false;
}

void DialogoTerminais::LinhaQuantidade(const std::string& IP, const std::string& texto) {
  fZEvo.PosicionarCursor(IP, 2, 1);
  Texto(IP, Linha20(texto));
  fZEvo.PosicionarCursor(IP, 2, static_cast<int>(ToWin1252(texto).size()) + 1);
}

void DialogoTerminais::TeclaNaPesagem(const std::string& IP, const Registro& rec,
                                      const Bytes& Recebido) {
  if (!rec->Pesagem.Ativa || rec->Pesagem.Peso <= 0) return;
  if (Recebido == "\r" || Recebido == "\n") return;  // Enter confirms the weight
  // Anything else: the weight goes, what is typed is the quantity. The line
  // is cleared before the key's echo is queued; an erase key's backspace
  // then lands where the weight began.
  rec->Pesagem.Peso = 0;
  const bool apaga = Recebido == "\b" || Recebido == "\x1b" || Recebido == ".";
  LinhaQuantidade(IP, "Qtde: ");
  if (apaga) fZEvo.PosicionarCursor(IP, 2, 8);
}

Tarefa<void> DialogoTerminais::ReceberPeso(std::string IP, Registro rec, double peso) {
  rec->Pesagem.SemResposta = peso == -9;
  auto* e = Estado(IP);
  // Only the quantity prompt of a weighed product, before anything is typed.
  if (!rec->Pesagem.Ativa || !e || e->ESTADO != "4" || DigitouQuantidade(IP)) co_return;
  const std::string descricao = FromWin1252(ToWin1252(rec->Produto.DESCRICAO).substr(0, 15));
  fZEvo.PosicionarCursor(IP, 1, 1);
  if (peso > 0) {
    rec->Pesagem.Peso = peso;
    Texto(IP, Linha20(descricao));
    LinhaQuantidade(IP, "Qtde: " + PesagemMesa::TextoLeitura(peso));
    co_return;
  }
  rec->Pesagem.Peso = 0;
  Texto(IP, Linha20(PesagemMesa::TextoLeitura(peso)));
  LinhaQuantidade(IP, "Qtde: ");
  if (peso != -1 || rec->Pesagem.Releituras >= PesagemMesa::kMaxReleituras) co_return;
  // An unstable plate settles: ask again in a moment.
  co_await Pausa(PesagemMesa::kPausaReleitura);
  if (!Seguir(IP, rec) || !rec->Pesagem.Ativa || DigitouQuantidade(IP)) co_return;
  e = Estado(IP);
  if (!e || e->ESTADO != "4") co_return;
  ++rec->Pesagem.Releituras;
  try {
    fZEvo.SolicitarPeso(IP, fPesagem.Serial());
  } catch (const std::exception& ex) {
    Log("Erro ao pedir o peso: " + std::string(ex.what()));
  }
}

}  // namespace zevo
