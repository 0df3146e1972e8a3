#include "app/principal.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "db/sql_connection.h"
#include "runtime/exception.h"
#include "runtime/main_thread.h"
#include "shop/banco_pedidos.h"
#include "shop/data_module.h"
#include "shop/dialogo_terminais.h"
#include "terminal/zevo.h"
#include "util/ini_file.h"
#include "util/number_format.h"
#include "util/riru_util.h"

namespace zevo {
namespace {

const char kSecao[] = "Micro";
const char kTextoTeste[] = "MARIA APARECIDA DOS SANTOS";

// The model list's positions are the terminal server's model numbers; a
// position outside the list (-1: no selection) chooses no model, which
// activation refuses.
TRIRuZEvoModelo ModeloDaPosicao(int posicao) {
  static constexpr TRIRuZEvoModelo kModelos[] = {
      TRIRuZEvoModelo::mtrNenhum, TRIRuZEvoModelo::mtrVT100, TRIRuZEvoModelo::mtrStxEtx,
      TRIRuZEvoModelo::mtrPMTG, TRIRuZEvoModelo::mtrSB100};
  constexpr int n = static_cast<int>(std::size(kModelos));
  return posicao >= 0 && posicao < n ? kModelos[posicao] : TRIRuZEvoModelo::mtrNenhum;
}

// The text a list position is saved as ("" for no selection).
std::string TextoDaLista(const std::vector<std::string>& lista, int posicao) {
  return posicao >= 0 && posicao < static_cast<int>(lista.size()) ? lista[posicao] : "";
}

}  // namespace

const std::vector<std::string>& TFrmPrincipal::ListaModelos() { return ListaModelosTexto(); }

const std::vector<std::string>& TFrmPrincipal::ListaEcho() { return ListaEchoTexto(); }

std::string TFrmPrincipal::CaminhoConfiguracaoPadrao() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || exe.empty()) exe = ApplicationPath() + "zevo";
  for (size_t p; (p = exe.find(".exe")) != std::string::npos;) exe.erase(p, 4);
  return exe + ".ini";
}

TFrmPrincipal::TFrmPrincipal(OpcoesPrincipal opcoes) : opcoes_(std::move(opcoes)) {
  if (opcoes_.ArquivoConfiguracao.empty())
    opcoes_.ArquivoConfiguracao = CaminhoConfiguracaoPadrao();
  if (!opcoes_.Conexao) {
    if (DataModule1) {
      opcoes_.Conexao = &DataModule1->Conexao;
    } else {
      // No data module: a connection that is never opened, so every lookup
      // fails and is answered with its step's message.
      semBanco_ = std::make_unique<TSQLConnection>();
      opcoes_.Conexao = semBanco_.get();
    }
  }
  // Read and checked once; a bad key keeps its default and FormCreate says so.
  config_ = LerConfiguracaoMicro(opcoes_.ArquivoConfiguracao);
  OpcoesBanco banco;
  banco.Parametros = opcoes_.Conexao->Params();
  banco.TempoTravaSegundos = config_.TempoTrava;
  banco.Conexoes = config_.ConexoesBanco;
  banco_ = std::make_unique<BancoPedidos>(std::move(banco));
  // The handlers below run on the main thread (the workers hand their
  // results over; the dialog's events come from the terminal server).
  banco_->OnLog = [this](const std::string& l) {
    ConfirmarThreadPrincipal("BancoPedidos::OnLog");
    AdicionarLog(l);
  };
  zevo_ = std::make_unique<TRIRuZEvo>();
  zevo_->SetArqLog(opcoes_.ArquivoLog);
  zevo_->SetIP("0.0.0.0");
  zevo_->SetPort("6550");
  zevo_->SetEchoMode(TRIRuZEvoEchoMode::mdeNormal);
  zevo_->SetPasswordChar('\0');
  zevo_->SetTerminadorBalanca("#3");
  banco_->OnLogPreVenda = [this](const std::string& l) {
    ConfirmarThreadPrincipal("BancoPedidos::OnLogPreVenda");
    AdicionarLog(l);
    zevo_->GravaLog(ToWin1252(l), false);
  };
  dialogo_ = std::make_unique<DialogoTerminais>(*zevo_, *banco_);
  dialogo_->OnLog = [this](const std::string& l) {
    ConfirmarThreadPrincipal("DialogoTerminais::OnLog");
    AdicionarLog(l);
  };
  dialogo_->OnConectadosMudou = [this] {
    conectadosMudaram_ = true;
    if (visao_) visao_->ConectadosMudou();
  };
  dialogo_->OnTabelasMudou = [this] {
    tabelasMudaram_ = true;
    if (visao_) visao_->TabelasMudou();
  };
  dialogo_->SetAvisoReconexao(config_.AvisoReconexao);
  dialogo_->Ligar();
}

TFrmPrincipal::~TFrmPrincipal() {
  ConfirmarThreadPrincipal("TFrmPrincipal::~TFrmPrincipal");
  FormDestroy();
}

bool TFrmPrincipal::FormCreate() {
  AssertMainThread("TFrmPrincipal::FormCreate");
  log_.clear();
  // The settings file's bad keys, once; those of the window's own fields
  // come from "Ativar" with the same text.
  if (std::string avisos = config_.AvisosForaDaJanela(); !avisos.empty()) AdicionarLog(avisos);
  // The database is attached in the background: the server listens even when
  // it is out of reach.
  banco_->Iniciar();
  AplicarCampos();
  return zevo_->Ativo();
}

void TFrmPrincipal::FormDestroy() {
  AssertMainThread("TFrmPrincipal::FormDestroy");
  if (destruido_) return;
  destruido_ = true;
  // The server goes first: its disconnect notices still find the registry.
  try {
    zevo_->Desativar();
  } catch (const std::exception& e) {
    AdicionarLog(e.what());
  }
  dialogo_->Desligar();
  banco_->Parar();
  banco_->OnLog = nullptr;
  banco_->OnLogPreVenda = nullptr;
  visao_ = nullptr;
}

void TFrmPrincipal::AdicionarLog(const std::string& linha) {
  AssertMainThread("TFrmPrincipal::AdicionarLog");
  log_.push_back(linha);
  while (log_.size() > opcoes_.MaxLinhasLog) log_.pop_front();
  if (visao_) visao_->LogAdicionado(linha);
}

void TFrmPrincipal::LerConfiguracoes() {
  AssertMainThread("TFrmPrincipal::LerConfiguracoes");
  config_ = LerConfiguracaoMicro(opcoes_.ArquivoConfiguracao);
  if (config_.ComProblema("")) AdicionarLog(config_.Problemas.front().Texto);
  // Keys the window does not edit take effect as they are read.
  if (dialogo_) dialogo_->SetAvisoReconexao(config_.AvisoReconexao);
  AplicarCampos();
}

void TFrmPrincipal::AplicarCampos() {
  // A missing key gives the window's preset, so a server without a settings
  // file still serves. The terminator field is not in the file.
  std::string terminador = campos_.edTerminador;
  campos_ = config_.Campos;
  campos_.edTerminador = terminador;
  if (visao_) visao_->CamposMudou();
  btAtivarClick();
}

bool TFrmPrincipal::btAtivarClick() {
  AssertMainThread("TFrmPrincipal::btAtivarClick");
  try {
    // A list without a selection chooses no model: activation refuses it.
    const TRIRuZEvoModelo m = ModeloDaPosicao(campos_.cbModelo);
    zevo_->SetModelo(m);
    zevo_->SetPort(campos_.edPorta);
    int eco = campos_.cbEchoMode;
    zevo_->SetEchoMode(eco == 1   ? TRIRuZEvoEchoMode::mdeNone
                       : eco == 2 ? TRIRuZEvoEchoMode::mdePassword
                                  : TRIRuZEvoEchoMode::mdeNormal);
    zevo_->SetTerminador(campos_.edTerminador);
    if (std::string erro = ErroTime(campos_.edTimeout); !erro.empty()) throw Exception(erro);
    int64_t timeout = 0;
    TryStrToInt(campos_.edTimeout, timeout);
    zevo_->SetTimeOut(static_cast<int>(timeout));
    dialogo_->ConfigurarBalanca(campos_.BalancaModelo, campos_.BalancaSerial);
    if (std::string e = dialogo_->Pesagem().ConfigurarPesoMaximo(campos_.BalancaPesoMaximo);
        !e.empty())
      AdicionarLog(e);
    // The port's range, checked as the settings file is: after the model,
    // which the server itself refuses first.
    if (m != TRIRuZEvoModelo::mtrNenhum) {
      if (std::string erro = ErroPorta(campos_.edPorta); !erro.empty()) throw Exception(erro);
    }
    zevo_->Ativar();
    erroAtivacao_.clear();
    AdicionarLog("Escutando porta: " + campos_.edPorta);
    return true;
  } catch (const std::exception& e) {
    erroAtivacao_ = e.what();
    if (visao_)
      visao_->MostrarErro(e.what());
    else
      AdicionarLog(e.what());
    return false;
  }
}

void TFrmPrincipal::btDesativarClick() {
  AssertMainThread("TFrmPrincipal::btDesativarClick");
  // The port the server holds, not the field, which may have been edited
  // since "Ativar": the server refuses a new port while it is active, so this
  // is the port that closes.
  const std::string porta = zevo_->Port();
  try {
    zevo_->Desativar();
  } catch (const std::exception& e) {
    if (visao_) visao_->MostrarErro(e.what());
    return;
  }
  AdicionarLog("Desativada porta: " + porta);
  dialogo_->Iniciar(dialogo_->AtualizaConexoes());
}

void TFrmPrincipal::Button1Click() {
  AssertMainThread("TFrmPrincipal::Button1Click");
  try {
    TIniFile ini(opcoes_.ArquivoConfiguracao, false);
    ini.WriteString(kSecao, "Modelo", TextoDaLista(ListaModelos(), campos_.cbModelo));
    ini.WriteString(kSecao, "Porta", campos_.edPorta);
    ini.WriteString(kSecao, "Echo", TextoDaLista(ListaEcho(), campos_.cbEchoMode));
    ini.WriteString(kSecao, "Time", campos_.edTimeout);
    ini.WriteString(kSecao, "Grava", campos_.GravaMesa ? "1" : "2");
    if (!campos_.BalancaModelo.empty() || ini.ValueExists(kSecao, "BalancaModelo"))
      ini.WriteString(kSecao, "BalancaModelo", campos_.BalancaModelo);
    if (!campos_.BalancaSerial.empty() || ini.ValueExists(kSecao, "BalancaSerial"))
      ini.WriteString(kSecao, "BalancaSerial", campos_.BalancaSerial);
    if (!campos_.BalancaPesoMaximo.empty() || ini.ValueExists(kSecao, "BalancaPesoMaximo"))
      ini.WriteString(kSecao, "BalancaPesoMaximo", campos_.BalancaPesoMaximo);
    ini.UpdateFile();
  } catch (const std::exception& e) {
    if (visao_)
      visao_->MostrarErro(e.what());
    else
      AdicionarLog(e.what());
    return;
  }
  if (visao_) visao_->MostrarAviso("Configurações Salvas com Sucesso...", "Aviso do Sistema");
  LerConfiguracoes();
}

const std::vector<ItemConectado>& TFrmPrincipal::clbConectados() const {
  AssertMainThread("TFrmPrincipal::clbConectados");
  auto& v = cacheConectados_;
  if (!conectadosMudaram_) return v;
  conectadosMudaram_ = false;
  v.clear();
  for (const auto& c : dialogo_->clbConectados()) v.push_back(ItemConectado{c.Texto, c.Marcado});
  return v;
}

void TFrmPrincipal::MarcarConectado(size_t indice, bool marcado) {
  AssertMainThread("TFrmPrincipal::MarcarConectado");
  auto& l = dialogo_->clbConectados();
  if (indice < l.size()) l[indice].Marcado = marcado;
  conectadosMudaram_ = true;
}

const std::vector<LinhaEstado>& TFrmPrincipal::cdsEst() const {
  AssertMainThread("TFrmPrincipal::cdsEst");
  if (tabelasMudaram_) RefazerTabelas();
  return cacheEst_;
}

const std::vector<LinhaResposta>& TFrmPrincipal::cdsResp() const {
  AssertMainThread("TFrmPrincipal::cdsResp");
  if (tabelasMudaram_) RefazerTabelas();
  return cacheResp_;
}

void TFrmPrincipal::RefazerTabelas() const {
  tabelasMudaram_ = false;
  cacheEst_.clear();
  for (const auto& r : dialogo_->cdsEst()) cacheEst_.push_back(LinhaEstado{r.IP, r.ESTADO});
  cacheResp_.clear();
  for (const auto& r : dialogo_->cdsResp())
    cacheResp_.push_back(LinhaResposta{r.IP, FromWin1252(r.RESPTEXTO), r.RESPVALOR, r.RESPQTDE});
}

void TFrmPrincipal::VerificaSelecionado() {
  auto& l = dialogo_->clbConectados();
  if (!l.empty() && std::none_of(l.begin(), l.end(), [](const auto& c) { return c.Marcado; }))
    l.front().Marcado = true;
  conectadosMudaram_ = true;
  if (visao_) visao_->ConectadosMudou();
}

void TFrmPrincipal::Button2Click() {
  AssertMainThread("TFrmPrincipal::Button2Click");
  VerificaSelecionado();
  for (const auto& c : dialogo_->clbConectados()) {
    if (!c.Marcado) continue;
    try {
      zevo_->LimparDisplay(c.Texto);
    } catch (const std::exception& e) {
      if (visao_) visao_->MostrarErro(e.what());
    }
  }
}

void TFrmPrincipal::Button3Click() {
  AssertMainThread("TFrmPrincipal::Button3Click");
  VerificaSelecionado();
  for (const auto& c : dialogo_->clbConectados()) {
    if (!c.Marcado) continue;
    try {
      zevo_->EnviarTexto(c.Texto, kTextoTeste);
    } catch (const std::exception& e) {
      if (visao_) visao_->MostrarErro(e.what());
    }
  }
}

}  // namespace zevo
