/*
 * Checks a setup without running the server. It works out the settings file and the connection
 * file: the explicit option wins, then the demo folder, then the defaults, and a demo database is
 * created first when asked for. It prints the settings, then reads the connection file and opens
 * the database, counting two tables. Each stage stops at its first failure and returns its own
 * code: kVerificacaoConfiguracao, kVerificacaoConexao or kVerificacaoBanco. It returns 0 with "OK"
 * only when every stage passes.
 */
#include "app/verificacao.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "app/configuracao.h"
#include "app/principal.h"
#include "app/programa.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "shop/data_module.h"
#include "shop/demo_database.h"

namespace zevo {
namespace {

// Called only with the fixed table names below; errors from the query propagate to the caller's
// try block.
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
  // The demo database's file becomes the connection only when none was given, and its failure
  // counts as a database error.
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

  // The settings, with the window's presets for missing keys, read and
  // checked as a normal run reads them.
  const ConfiguracaoMicro cfg = LerConfiguracaoMicro(config);
  saida << "Configurações: " << config << (cfg.Existe ? "" : " (ausente: valores padrão)") << "\n";
  saida << "  Modelo: " << cfg.ModeloTexto << "\n  Porta: " << cfg.Campos.edPorta
        << "\n  Time-out: " << cfg.Campos.edTimeout
        << "\n  Página de status: " << (cfg.Status.empty() ? "desligada" : cfg.Status) << "\n";
  const RotacaoLog& rotacao = cfg.Rotacao;
  // Shifting by 20 gives whole MiB, rounded down; with 10 MiB and 5 old files, the total is 10 × 6
  // = 60 MiB, counting the current file.
  saida << "  Log de comunicação: gira a cada " << (rotacao.TamanhoBytes >> 20) << " MiB, "
        << rotacao.Arquivos << " arquivos antigos (até "
        << (rotacao.TamanhoBytes >> 20) * static_cast<uint64_t>(rotacao.Arquivos + 1) << " MiB)\n";
  const LimitesConexao& limites = cfg.Limites;
  saida << "  Conexões: até " << limites.MaxConexoes << " terminais, permitidos: "
        << (limites.Permitidos.empty() ? std::string("todos") : limites.Permitidos)
        << "; keep-alive " << limites.KeepAliveOcioso << " s, " << limites.KeepAliveIntervalo
        << " s x " << limites.KeepAliveSondas << "\n";
  saida << "  Banco de dados: " << cfg.ConexoesBanco << " conexões, espera por trava "
        << cfg.TempoTrava << " s\n";
  // The settings are printed before their problems are listed, and any problem stops the check
  // before the connection file is read.
  if (!cfg.Problemas.empty()) {
    for (const auto& p : cfg.Problemas) erros << "zevo: " << p.Texto << "\n";
    return kVerificacaoConfiguracao;
  }

  // The connection file and the database.
  saida << "Conexão: " << conexao << "\n";
  std::vector<std::string> linhas;
  try {
    // False means the file was not found; a thrown read error gets the same return code.
    if (!LerArquivoConexao(conexao, linhas)) {
      erros << "zevo: Arquivo de conexão não encontrado: " << conexao << "\n";
      return kVerificacaoConexao;
    }
  } catch (const std::exception& e) {
    erros << "zevo: " << e.what() << "\n";
    return kVerificacaoConexao;
  }
  TArquivoConexao a = LerLinhasConexao(linhas);
  // A file without a database path fails here, before any connection is tried.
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
