#include "app/principal.h"

#include <algorithm>
#include <filesystem>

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

int Posicao(const std::vector<std::string>& lista, const std::string& texto) {
  auto it = std::find(lista.begin(), lista.end(), texto);
  return it == lista.end() ? -1 : static_cast<int>(it - lista.begin());
}

}  // namespace

const std::vector<std::string>& TFrmPrincipal::ListaModelos() {
  static const std::vector<std::string> l{"mtrNenhum", "mtrVT100", "mtrSTX/ETX", "mtrPMTG"};
  return l;
}

const std::vector<std::string>& TFrmPrincipal::ListaEcho() {
  static const std::vector<std::string> l{"mdeNormal", "mdeNone", "mdePassword"};
  return l;
}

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
  OpcoesBanco banco;
  banco.Parametros = opcoes_.Conexao->Params();
  banco.TempoTravaSegundos = kTempoTravaPadrao;
  banco.Conexoes = kConexoesBancoPadrao;
  try {
    TIniFile ini(opcoes_.ArquivoConfiguracao, false);
    int64_t t = ini.ReadInteger(kSecao, "TempoTrava", kTempoTravaPadrao);
    if (t >= 1 && t <= 3600) banco.TempoTravaSegundos = static_cast<int>(t);
    int64_t n = ini.ReadInteger(kSecao, "ConexoesBanco", kConexoesBancoPadrao);
    if (n >= 1 && n <= 16) banco.Conexoes = static_cast<int>(n);
  } catch (const std::exception&) {
    // An unreadable settings file leaves the defaults; LerConfiguracoes says why.
  }
  banco_ = std::make_unique<BancoPedidos>(std::move(banco));
  banco_->OnLog = [this](const std::string& l) { AdicionarLog(l); };
  zevo_ = std::make_unique<TRIRuZEvo>();
  zevo_->SetArqLog(opcoes_.ArquivoLog);
  zevo_->SetIP("0.0.0.0");
  zevo_->SetPort("6550");
  zevo_->SetEchoMode(TRIRuZEvoEchoMode::mdeNormal);
  zevo_->SetPasswordChar('\0');
  zevo_->SetTerminadorBalanca("#3");
  banco_->OnLogPreVenda = [this](const std::string& l) {
    AdicionarLog(l);
    zevo_->GravaLog(ToWin1252(l), false);
  };
  dialogo_ = std::make_unique<DialogoTerminais>(*zevo_, *banco_);
  dialogo_->OnLog = [this](const std::string& l) { AdicionarLog(l); };
  dialogo_->OnConectadosMudou = [this] {
    conectadosMudaram_ = true;
    if (visao_) visao_->ConectadosMudou();
  };
  dialogo_->OnTabelasMudou = [this] {
    tabelasMudaram_ = true;
    if (visao_) visao_->TabelasMudou();
  };
  dialogo_->Ligar();
}

TFrmPrincipal::~TFrmPrincipal() {
  AssertMainThread("TFrmPrincipal::~TFrmPrincipal");
  FormDestroy();
}

bool TFrmPrincipal::FormCreate() {
  AssertMainThread("TFrmPrincipal::FormCreate");
  log_.clear();
  // The database is attached in the background: the server listens even when
  // it is out of reach.
  banco_->Iniciar();
  LerConfiguracoes();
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
  try {
    TIniFile ini(opcoes_.ArquivoConfiguracao, false);
    // A key that is missing keeps the field as it is (the window's presets on
    // a first start), so a server without a settings file still serves.
    if (ini.ValueExists(kSecao, "Modelo"))
      campos_.cbModelo = Posicao(ListaModelos(), ini.ReadString(kSecao, "Modelo", ""));
    if (ini.ValueExists(kSecao, "Porta")) campos_.edPorta = ini.ReadString(kSecao, "Porta", "");
    if (ini.ValueExists(kSecao, "Echo"))
      campos_.cbEchoMode = Posicao(ListaEcho(), ini.ReadString(kSecao, "Echo", ""));
    if (ini.ValueExists(kSecao, "Time")) campos_.edTimeout = ini.ReadString(kSecao, "Time", "");
    // Only "1" chooses "Mesa"; a missing key chooses "Pré-Venda".
    campos_.GravaMesa =
        ini.ValueExists(kSecao, "Grava") && ini.ReadString(kSecao, "Grava", "") == "1";
    campos_.BalancaModelo = ini.ReadString(kSecao, "BalancaModelo", "");
    campos_.BalancaSerial = ini.ReadString(kSecao, "BalancaSerial", "");
  } catch (const std::exception& e) {
    AdicionarLog(std::string("Erro ao ler configurações: ") + e.what());
  }
  if (visao_) visao_->CamposMudou();
  btAtivarClick();
}

bool TFrmPrincipal::btAtivarClick() {
  AssertMainThread("TFrmPrincipal::btAtivarClick");
  try {
    // A list without a selection chooses no model: activation refuses it.
    int modelo = campos_.cbModelo;
    TRIRuZEvoModelo m = TRIRuZEvoModelo::mtrNenhum;
    if (modelo == 1) m = TRIRuZEvoModelo::mtrVT100;
    if (modelo == 2) m = TRIRuZEvoModelo::mtrStxEtx;
    if (modelo == 3) m = TRIRuZEvoModelo::mtrPMTG;
    zevo_->SetModelo(m);
    zevo_->SetPort(campos_.edPorta);
    int eco = campos_.cbEchoMode;
    zevo_->SetEchoMode(eco == 1   ? TRIRuZEvoEchoMode::mdeNone
                       : eco == 2 ? TRIRuZEvoEchoMode::mdePassword
                                  : TRIRuZEvoEchoMode::mdeNormal);
    zevo_->SetTerminador(campos_.edTerminador);
    int64_t timeout = 0;
    if (!TryStrToInt(campos_.edTimeout, timeout) || timeout < INT32_MIN || timeout > INT32_MAX)
      throw Exception("'" + campos_.edTimeout + "' não é um valor inteiro válido");
    zevo_->SetTimeOut(static_cast<int>(timeout));
    dialogo_->ConfigurarBalanca(campos_.BalancaModelo, campos_.BalancaSerial);
    zevo_->Ativar();
    AdicionarLog("Escutando porta: " + campos_.edPorta);
    return true;
  } catch (const std::exception& e) {
    if (visao_)
      visao_->MostrarErro(e.what());
    else
      AdicionarLog(e.what());
    return false;
  }
}

void TFrmPrincipal::btDesativarClick() {
  AssertMainThread("TFrmPrincipal::btDesativarClick");
  try {
    zevo_->Desativar();
  } catch (const std::exception& e) {
    if (visao_) visao_->MostrarErro(e.what());
    return;
  }
  AdicionarLog("Desativada porta: " + campos_.edPorta);
  dialogo_->Iniciar(dialogo_->AtualizaConexoes());
}

void TFrmPrincipal::Button1Click() {
  AssertMainThread("TFrmPrincipal::Button1Click");
  try {
    TIniFile ini(opcoes_.ArquivoConfiguracao, false);
    const int m = campos_.cbModelo, e = campos_.cbEchoMode;
    ini.WriteString(kSecao, "Modelo", m >= 0 && m < 4 ? ListaModelos()[m] : "");
    ini.WriteString(kSecao, "Porta", campos_.edPorta);
    ini.WriteString(kSecao, "Echo", e >= 0 && e < 3 ? ListaEcho()[e] : "");
    ini.WriteString(kSecao, "Time", campos_.edTimeout);
    ini.WriteString(kSecao, "Grava", campos_.GravaMesa ? "1" : "2");
    if (!campos_.BalancaModelo.empty() || ini.ValueExists(kSecao, "BalancaModelo"))
      ini.WriteString(kSecao, "BalancaModelo", campos_.BalancaModelo);
    if (!campos_.BalancaSerial.empty() || ini.ValueExists(kSecao, "BalancaSerial"))
      ini.WriteString(kSecao, "BalancaSerial", campos_.BalancaSerial);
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
