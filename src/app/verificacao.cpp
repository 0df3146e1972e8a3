#include "app/verificacao.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "app/config_log.h"
#include "app/principal.h"
#include "app/programa.h"
#include "app/status_servidor.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "shop/data_module.h"
#include "shop/demo_database.h"
#include "util/ini_file.h"
#include "util/number_format.h"

namespace zevo {
namespace {

int Contar(TSQLConnection& c, const std::string& tabela) {
  TSQLQuery q(c);
  q.SetSQL("SELECT COUNT(*) FROM " + tabela);
  q.Open();
  int n = q.Fields(0).AsInteger();
  q.Close();
  return n;
}

}  // namespace

int ExecutarVerificacao(const OpcoesPrograma& op, std::ostream& saida, std::ostream& erros) {
  namespace fs = std::filesystem;
  std::string config = op.Config;
  std::string conexao = op.Conexao;
  if (!op.Demo.empty()) {
    try {
      std::string arquivo = CriarBancoDemo(op.Demo);
      if (conexao.empty()) conexao = arquivo;
    } catch (const std::exception& e) {
      erros << "zevo: Não foi possível criar o banco de demonstração: " << e.what() << "\n";
      return kVerificacaoBanco;
    }
    if (config.empty()) config = (fs::path(op.Demo) / "zevo.ini").string();
  }
  if (config.empty()) config = TFrmPrincipal::CaminhoConfiguracaoPadrao();
  if (conexao.empty()) conexao = kArquivoConexaoPadrao;

  // The settings, with the window's presets for missing keys.
  std::error_code ec;
  bool existe = fs::exists(config, ec);
  saida << "Configurações: " << config << (existe ? "" : " (ausente: valores padrão)") << "\n";
  TIniFile ini(config, false);
  const char* secao = "Micro";
  CamposConfiguracao campos;
  std::string modelo = TFrmPrincipal::ListaModelos()[static_cast<size_t>(campos.cbModelo)];
  if (ini.ValueExists(secao, "Modelo")) modelo = ini.ReadString(secao, "Modelo", "");
  if (ini.ValueExists(secao, "Porta")) campos.edPorta = ini.ReadString(secao, "Porta", "");
  if (ini.ValueExists(secao, "Time")) campos.edTimeout = ini.ReadString(secao, "Time", "");
  std::string status = ini.ReadString(secao, "Status", kStatusPadrao);
  saida << "  Modelo: " << modelo << "\n  Porta: " << campos.edPorta
        << "\n  Time-out: " << campos.edTimeout
        << "\n  Página de status: " << (status.empty() ? "desligada" : status) << "\n";

  std::vector<std::string> problemas;
  const auto& modelos = TFrmPrincipal::ListaModelos();
  if (std::find(modelos.begin() + 1, modelos.end(), modelo) == modelos.end())
    problemas.push_back("Modelo de terminal inválido: '" + modelo + "'");
  int64_t n = 0;
  if (!TryStrToInt(campos.edPorta, n) || n < 1 || n > 65535)
    problemas.push_back("Porta inválida: '" + campos.edPorta + "'");
  if (!TryStrToInt(campos.edTimeout, n) || n < INT32_MIN || n > INT32_MAX)
    problemas.push_back("'" + campos.edTimeout + "' não é um valor inteiro válido");
  if (!status.empty()) {
    EnderecoStatus e;
    std::string erro;
    if (!LerEnderecoStatus(status, e, erro))
      problemas.push_back(erro);
    else if (!EnderecoLoopback(e.Host) && ini.ReadString(secao, "StatusToken", "").empty())
      problemas.push_back("Página de status em " + e.Host + " exige StatusToken em [Micro]");
  }
  std::string aviso;
  RotacaoLog rotacao = LerRotacaoLog(config, aviso);
  saida << "  Log de comunicação: gira a cada " << (rotacao.TamanhoBytes >> 20) << " MiB, "
        << rotacao.Arquivos << " arquivos antigos (até "
        << (rotacao.TamanhoBytes >> 20) * static_cast<uint64_t>(rotacao.Arquivos + 1) << " MiB)\n";
  if (!aviso.empty()) problemas.push_back(aviso);
  aviso.clear();
  LimitesConexao limites = LerLimitesConexao(config, aviso);
  saida << "  Conexões: até " << limites.MaxConexoes << " terminais, permitidos: "
        << (limites.Permitidos.empty() ? std::string("todos") : limites.Permitidos)
        << "; keep-alive " << limites.KeepAliveOcioso << " s, " << limites.KeepAliveIntervalo
        << " s x " << limites.KeepAliveSondas << "\n";
  if (!aviso.empty()) problemas.push_back(aviso);
  if (!problemas.empty()) {
    for (const auto& p : problemas) erros << "zevo: " << p << "\n";
    return kVerificacaoConfiguracao;
  }

  // The connection file and the database.
  saida << "Conexão: " << conexao << "\n";
  std::vector<std::string> linhas;
  try {
    if (!LerArquivoConexao(conexao, linhas)) {
      erros << "zevo: Arquivo de conexão não encontrado: " << conexao << "\n";
      return kVerificacaoConexao;
    }
  } catch (const std::exception& e) {
    erros << "zevo: " << e.what() << "\n";
    return kVerificacaoConexao;
  }
  TArquivoConexao a = LerLinhasConexao(linhas);
  if (a.CaminhodoBanco.empty()) {
    erros << "zevo: Banco de dados não configurado em " << conexao << "\n";
    return kVerificacaoConexao;
  }
  std::string alvo = ServidorBanco(a.NomeIPServidor, a.CaminhodoBanco);
  saida << "  Banco: " << alvo << "\n";
  TSQLConnection c;
  try {
    c.SetParams(ParametrosConexao(a));
    c.Open();
    int operadores = Contar(c, "TBVENDEDORES");
    int produtos = Contar(c, "TBPRODUTO");
    saida << "  Operadores: " << operadores << "\n  Produtos: " << produtos << "\n";
  } catch (const std::exception& e) {
    erros << "zevo: Falha no banco de dados " << alvo << ": " << e.what() << "\n";
    return kVerificacaoBanco;
  }
  c.Close();
  saida << "OK\n";
  return 0;
}

}  // namespace zevo
