// Table order lines to the point-of-sale's pre-sale.
#include <gtest/gtest.h>

#include <map>

#include "shop/comanda_pdv.h"
#include "shop/consulta_produto.h"
#include "shop/data_module.h"
#include "shop/demo_database.h"
#include "test_support/demo_shop.h"
#include "test_support/scratch_dir.h"
#include "util/date_time.h"

namespace zevo {
namespace {

using test_support::DemoShop;
using test_support::Rows;
using test_support::ScalarInt;
using test_support::ScratchDir;
using Table = std::vector<std::vector<std::string>>;

// The pre-sale as the written procedure builds it, statement by statement from
// the client: the sum, the lines in the order the database returns them, a
// product lookup per line, the header replaced at the first line, one detail
// insert per line. The reference the server-side rewrite must match.
void PreVendaLinhaALinha(TSQLConnection& c, int32_t Comanda) {
  int32_t NPV = GeraNumPedido(c, "1");
  TTransactionDesc td;
  c.StartTransaction(td);
  TSQLQuery soma(c);
  soma.SetSQL(
      "Select Sum(TOTAL+ACRESCIMO) As Total From TBCOMANDA_DETALHE Where status='A' and "
      "MESA=:p1");
  soma.ParamByName("p1").SetAsInteger(Comanda);
  soma.Open();
  double TotalMesa = soma.Eof() ? 0 : soma.FieldByName("Total").AsFloat();
  soma.Close();
  TSQLQuery linhas(c);
  linhas.SetSQL("SELECT * FROM TBCOMANDA_DETALHE WHERE MESA=:p1 AND STATUS=:p2");
  linhas.ParamByName("p1").SetAsInteger(Comanda);
  linhas.ParamByName("p2").SetAsString("A");
  linhas.Open();
  const std::string mesa = std::to_string(Comanda);
  TSQLQuery q(c);
  int item = 0;
  for (; !linhas.Eof(); linhas.Next()) {
    ++item;
    const std::string gtin = linhas.FieldByName("GTIN").AsString();
    const int32_t idProduto = ConsultaProduto(c, gtin).ID;
    if (item == 1) {
      q.SetSQL("SELECT ID FROM PRE_VENDA_CABECALHO WHERE MESA=:p1");
      q.ParamByName("p1").SetAsString(mesa);
      q.Open();
      if (!q.Eof() && q.FieldByName("ID").AsInteger() > 0) NPV = q.FieldByName("ID").AsInteger();
      q.Close();
      q.SetSQL("DELETE FROM PRE_VENDA_CABECALHO WHERE MESA=:p1");
      q.ParamByName("p1").SetAsString(mesa);
      q.ExecSQL();
      q.SetSQL("DELETE FROM PRE_VENDA_DETALHE WHERE ID_PRE_VENDA_CABECALHO=:p1");
      q.ParamByName("p1").SetAsInteger(NPV);
      q.ExecSQL();
      q.SetSQL(
          "INSERT INTO PRE_VENDA_CABECALHO(ID,ID_PESSOA,ID_EMPRESA,DATA_PV,HORA_PV,SITUACAO,"
          "VALOR,NOME_DESTINATARIO,CPF_CNPJ_DESTINATARIO,SUBTOTAL,DESCONTO,ACRESCIMO,"
          "TAXA_ACRESCIMO,TAXA_DESCONTO,FPGTO,MESA) VALUES(:pID,:pID_PESSOA,:pID_EMPRESA,"
          ":pDATA_PV,:pHORA_PV,:pSITUACAO,:pVALOR,:pNOME_DESTINATARIO,:pCPF_CNPJ_DESTINATARIO,"
          ":pSUBTOTAL,:pDESCONTO,:pACRESCIMO,:pTAXA_ACRESCIMO,:pTAXA_DESCONTO,:pFPGTO,:pMESA)");
      q.ParamByName("pID").SetAsInteger(NPV);
      q.ParamByName("pID_PESSOA").SetAsInteger(1);
      q.ParamByName("pID_EMPRESA").SetAsInteger(1);
      q.ParamByName("pDATA_PV").SetAsDateToday();
      q.ParamByName("pHORA_PV").SetAsString(FormatHora(Now()));
      q.ParamByName("pSITUACAO").SetAsString("P");
      q.ParamByName("pVALOR").SetAsFloat(TotalMesa);
      q.ParamByName("pNOME_DESTINATARIO").SetAsString("CONSUMIDOR FINAL");
      q.ParamByName("pCPF_CNPJ_DESTINATARIO").SetAsString("");
      q.ParamByName("pSUBTOTAL").SetAsFloat(TotalMesa);
      q.ParamByName("pDESCONTO").SetAsFloat(0);
      q.ParamByName("pACRESCIMO").SetAsFloat(0);
      q.ParamByName("pTAXA_ACRESCIMO").SetAsFloat(0);
      q.ParamByName("pTAXA_DESCONTO").SetAsFloat(0);
      q.ParamByName("pFPGTO").SetAsInteger(1);
      q.ParamByName("pMESA").SetAsString(mesa);
      q.ExecSQL();
    }
    q.SetSQL(
        "INSERT INTO PRE_VENDA_DETALHE(ID_PRE_VENDA_CABECALHO,ID_PRODUTO,ITEM,QUANTIDADE,"
        "VALOR_UNITARIO,VALOR_TOTAL,CANCELADO,GTIN_PRODUTO,NOME_PRODUTO,UNIDADE_PRODUTO,"
        "ECF_ICMS_ST) VALUES (:pID_PRE_VENDA_CABECALHO,:pID_PRODUTO,:pITEM,:pQUANTIDADE,"
        ":pVALOR_UNITARIO,:pVALOR_TOTAL,:pCANCELADO,:pGTIN_PRODUTO,:pNOME_PRODUTO,"
        ":pUNIDADE_PRODUTO,:pECF_ICMS_ST)");
    q.ParamByName("pID_PRE_VENDA_CABECALHO").SetAsInteger(NPV);
    q.ParamByName("pID_PRODUTO").SetAsInteger(idProduto);
    q.ParamByName("pITEM").SetAsInteger(item);
    q.ParamByName("pQUANTIDADE").SetAsFloat(linhas.FieldByName("QTDE").AsFloat());
    q.ParamByName("pVALOR_UNITARIO").SetAsFloat(linhas.FieldByName("VALOR").AsFloat());
    q.ParamByName("pVALOR_TOTAL").SetAsFloat(linhas.FieldByName("TOTAL").AsFloat());
    q.ParamByName("pCANCELADO").SetAsString("N");
    q.ParamByName("pGTIN_PRODUTO").SetAsString(gtin);
    q.ParamByName("pNOME_PRODUTO")
        .SetAsString(NomeProdutoPDV(linhas.FieldByName("PRODUTO").AsString()));
    q.ParamByName("pUNIDADE_PRODUTO")
        .SetAsString(CodigoUnidadePDV(linhas.FieldByName("UNIDADE").AsString()));
    q.ParamByName("pECF_ICMS_ST")
        .SetAsString(CodigoTributacaoPDV(linhas.FieldByName("ECF_ICMS_ST").AsString()));
    q.ExecSQL();
  }
  linhas.Close();
  c.Commit(td);
}

TEST(ComandaPdvMapping, UnitTaxAndNameFollowTheTables) {
  struct Unit {
    const char* in;
    const char* out;
  } units[] = {{"UN", "2"}, {"PC", "6"}, {"MT", "3"}, {"M2", "4"}, {"M3", "5"}, {"KG", "1"},
               {"CX", "7"}, {"LT", "8"}, {"kg", "1"}, {"un", "1"}, {"", "1"},   {"DZ", "1"}};
  for (const Unit& u : units) EXPECT_EQ(CodigoUnidadePDV(u.in), u.out) << u.in;
  struct Tax {
    const char* in;
    const char* out;
  } taxes[] = {{"01", "07"}, {"02", "12"}, {"03", "18"}, {"04", "25"},   {"05", "30"}, {"II", "I"},
               {"FF", "F"},  {"NN", "N"},  {"ff", "ff"}, {"T18", "T18"}, {"", ""}};
  for (const Tax& t : taxes) EXPECT_EQ(CodigoTributacaoPDV(t.in), t.out) << t.in;
  EXPECT_EQ(NomeProdutoPDV("Salada de maionese com batata e cenoura ralada"),
            "Salada de maionese com batata e ce");
  EXPECT_EQ(NomeProdutoPDV("  Filé de frango à parmegiana com arroz e feijão"),
            "Filé de frango à parmegiana com");  // 34 characters, not bytes; blanks trimmed
  EXPECT_EQ(NomeProdutoPDV("Café"), "Café");
}

class ComandaPdv : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = DemoShop::Get().Connect();
    mesa_ = 100 + ::testing::UnitTest::GetInstance()->random_seed() % 7 + next_++;
    conn_->ExecuteDirect("DELETE FROM TBCOMANDA_DETALHE WHERE MESA=" + std::to_string(mesa_));
    conn_->ExecuteDirect("DELETE FROM PRE_VENDA_CABECALHO WHERE MESA='" + std::to_string(mesa_) +
                         "'");
  }
  // An open order line as the dialog records it.
  void Linha(const std::string& gtin, const std::string& produto, double qtde, double valor,
             const std::string& unidade, const std::string& ecf, double acrescimo = 0,
             const std::string& status = "A") {
    TSQLQuery q(*conn_);
    q.SetSQL(
        "INSERT INTO TBCOMANDA_DETALHE (MESA, DATA, ITEM, QTDE, VALOR, TOTAL, ACRESCIMO, UNIDADE, "
        "PRODUTO, GTIN, ECF_ICMS_ST, STATUS) VALUES (:m, CURRENT_DATE, 0, :q, :v, :t, :a, :u, :p, "
        ":g, :e, :s)");
    // A negative addition stands for a line whose ACRESCIMO is NULL.
    q.ParamByName("m").SetAsInteger(mesa_);
    q.ParamByName("q").SetAsFloat(qtde);
    q.ParamByName("v").SetAsFloat(valor);
    q.ParamByName("t").SetAsFloat(qtde * valor);
    if (acrescimo < 0)
      q.ParamByName("a").Clear();
    else
      q.ParamByName("a").SetAsFloat(acrescimo);
    q.ParamByName("u").SetAsString(unidade);
    q.ParamByName("p").SetAsString(produto);
    q.ParamByName("g").SetAsString(gtin);
    q.ParamByName("e").SetAsString(ecf);
    q.ParamByName("s").SetAsString(status);
    q.ExecSQL();
  }
  std::string Mesa() const { return std::to_string(mesa_); }
  Table Cabecalho() {
    return Rows(*conn_,
                "SELECT ID, VALOR, SUBTOTAL, SITUACAO, NOME_DESTINATARIO, FPGTO, ID_PESSOA, "
                "TAXA_ACRESCIMO, TAXA_DESCONTO, CASE WHEN DATA_PV = CURRENT_DATE THEN 'hoje' END, "
                "CHAR_LENGTH(HORA_PV) FROM PRE_VENDA_CABECALHO WHERE MESA='" +
                    Mesa() + "'");
  }
  Table Detalhes(int npv) {
    return Rows(*conn_,
                "SELECT ITEM, ID_PRODUTO, QUANTIDADE, VALOR_UNITARIO, VALOR_TOTAL, CANCELADO, "
                "GTIN_PRODUTO, NOME_PRODUTO, UNIDADE_PRODUTO, ECF_ICMS_ST FROM PRE_VENDA_DETALHE "
                "WHERE ID_PRE_VENDA_CABECALHO=" +
                    std::to_string(npv) + " ORDER BY ITEM");
  }
  int Contador() {
    return static_cast<int>(ScalarInt(*conn_, "SELECT MAX(NUMERO) FROM tbNumVenda"));
  }

  std::unique_ptr<TSQLConnection> conn_;
  int mesa_ = 0;
  static inline int next_ = 0;
};

TEST_F(ComandaPdv, FirstAndSecondItemKeepTheNumberAndRenumberDetails) {
  Linha("7891000100103", "Café expresso", 2, 4.50, "UN", "FF");
  std::string erro = "x";
  GravaComandaPDV(*conn_, mesa_, &erro);
  EXPECT_EQ(erro, "");
  int first = Contador();
  Table cab = Cabecalho();
  ASSERT_EQ(cab.size(), 1u);
  EXPECT_EQ(cab[0],
            (std::vector<std::string>{std::to_string(first), "9,00", "9,00", "P",
                                      "CONSUMIDOR FINAL", "1", "1", "0,00", "0,00", "hoje", "8"}));
  EXPECT_EQ(Detalhes(first), (Table{{"1", "1", "2,000", "4,50", "9,00", "N", "7891000100103",
                                     "Café expresso", "2", "F"}}));

  // Second item, with an addition on the line: a new number is drawn but the
  // table keeps its first one; details are rewritten 1..n.
  Linha("2000000000084", "Sorvete de açaí", 0.5, 49.90, "kg", "II", 1.5);
  GravaComandaPDV(*conn_, mesa_, &erro);
  EXPECT_EQ(erro, "");
  EXPECT_EQ(Contador(), first + 1);
  cab = Cabecalho();
  ASSERT_EQ(cab.size(), 1u);
  EXPECT_EQ(cab[0][0], std::to_string(first));
  EXPECT_EQ(cab[0][1], "35,45");  // 9.00 + 24.95 + 1.50
  EXPECT_EQ(ScalarInt(*conn_, "SELECT COUNT(*) FROM PRE_VENDA_CABECALHO WHERE ID=" +
                                  std::to_string(first + 1)),
            0);
  Table det = Detalhes(first);
  ASSERT_EQ(det.size(), 2u);
  EXPECT_EQ(det[0][0], "1");
  EXPECT_EQ(det[1], (std::vector<std::string>{"2", "14", "0,500", "49,90", "24,95", "N",
                                              "2000000000084", "Sorvete de açaí", "1", "I"}));
}

TEST_F(ComandaPdv, MapsUnitsTaxesNamesAndUnknownProducts) {
  Linha("17891000053508", "Água mineral sem gás caixa c/12", 1, 24, "CX", "FF");
  Linha("2000000000053", "Salada de maionese com batata e cenoura ralada", 1, 18.5, "UN", "03");
  Linha("2000000000000", "Prato do dia com ovo  e salada mista grande", 1, 20, "PC", "X9");
  Linha("7891000100110", "Chá", 1, 7.5, "LT", "02", 0, "F");  // closed line: not billed
  Linha("7891000100110", "Chá gelado de pêssego", 2, 7.5, "LT", "02", -1);
  GravaComandaPDV(*conn_, mesa_);
  Table cab = Cabecalho();
  ASSERT_EQ(cab.size(), 1u);
  // The line whose ACRESCIMO is NULL adds nothing to the total, but is billed.
  EXPECT_EQ(cab[0][1], "62,50");
  Table det = Detalhes(std::stoi(cab[0][0]));
  ASSERT_EQ(det.size(), 4u);
  // ID_PRODUTO, NOME_PRODUTO, UNIDADE_PRODUTO, ECF_ICMS_ST
  std::vector<std::string> want[] = {
      {"5", "Água mineral sem gás caixa c/12", "7", "F"},
      {"11", "Salada de maionese com batata e ce", "2", "18"},
      {"0", "Prato do dia com ovo  e salada mis", "6", "X9"},  // unknown GTIN: product 0
      {"6", "Chá gelado de pêssego", "8", "12"},
  };
  for (size_t i = 0; i < det.size(); ++i) {
    std::vector<std::string> got = {det[i][1], det[i][7], det[i][8], det[i][9]};
    EXPECT_EQ(got, want[i]) << "item " << i + 1;
  }
}

TEST_F(ComandaPdv, AFailureRollsBackKeepsTheEarlierPreSaleAndIsReported) {
  Linha("7891000100103", "Café expresso", 1, 4.50, "UN", "FF");
  GravaComandaPDV(*conn_, mesa_);
  Table before = Cabecalho();
  ASSERT_EQ(before.size(), 1u);
  int npv = std::stoi(before[0][0]);
  Table before_det = Detalhes(npv);

  // A rule the pre-sale detail breaks for the new line fails its insert after
  // the old pre-sale was already deleted inside the transaction.
  conn_->ExecuteDirect(
      "ALTER TABLE PRE_VENDA_DETALHE ADD CONSTRAINT CK_TESTE_QTDE CHECK (QUANTIDADE < 1000)");
  struct DropCheck {
    TSQLConnection& c;
    ~DropCheck() { c.ExecuteDirect("ALTER TABLE PRE_VENDA_DETALHE DROP CONSTRAINT CK_TESTE_QTDE"); }
  } drop{*conn_};
  Linha("7891149103102", "Cerveja long neck", 5000, 9.5, "UN", "FF");
  int drawn = Contador();
  std::string erro;
  EXPECT_NO_THROW(GravaComandaPDV(*conn_, mesa_, &erro));
  EXPECT_NE(erro.find("CK_TESTE_QTDE"), std::string::npos) << erro;
  EXPECT_EQ(Contador(), drawn + 1);  // the number drawn stays used
  EXPECT_EQ(Cabecalho(), before);
  EXPECT_EQ(Detalhes(npv), before_det);
  EXPECT_FALSE(conn_->InTransaction());

  // The connection goes on working.
  conn_->ExecuteDirect("DELETE FROM TBCOMANDA_DETALHE WHERE QTDE >= 1000 AND MESA=" + Mesa());
  GravaComandaPDV(*conn_, mesa_, &erro);
  EXPECT_EQ(erro, "");
}

TEST_F(ComandaPdv, ATableWithoutOpenLinesKeepsItsPreSale) {
  Linha("7891000100103", "Café expresso", 1, 4.50, "UN", "FF");
  GravaComandaPDV(*conn_, mesa_);
  Table before = Cabecalho();
  conn_->ExecuteDirect("UPDATE TBCOMANDA_DETALHE SET STATUS='F' WHERE MESA=" + Mesa());
  GravaComandaPDV(*conn_, mesa_);
  EXPECT_EQ(Cabecalho(), before);
  EXPECT_EQ(Detalhes(std::stoi(before[0][0])).size(), 1u);
}

// A large table with every kind of line the mappings distinguish: the rewrite
// run by the server writes the rows the line-by-line rewrite writes, column
// for column and in the same order, before and after one more item.
TEST_F(ComandaPdv, ServerRewriteWritesTheRowsOfTheLineByLineRewrite) {
  // Products found only through an empty code (a line without GTIN), and
  // through a short code whose UTF-8 form is long (then matched on CODIGO
  // only, so not found) or short (matched on CODLOJA too).
  conn_->ExecuteDirect(
      "INSERT INTO TBPRODUTO (ID, CODIGO, CODLOJA, DESCRICAO) VALUES (9001, 'SEM-GTIN', '', 'x')");
  conn_->ExecuteDirect(
      "INSERT INTO TBPRODUTO (ID, CODIGO, CODLOJA, DESCRICAO) VALUES (9002, 'EURO', "
      "'\xE2\x82\xAC"
      "1234567890a', 'x')");
  struct Limpar {
    TSQLConnection& c;
    ~Limpar() { c.ExecuteDirect("DELETE FROM TBPRODUTO WHERE ID >= 9001"); }
  } limpar{*conn_};
  conn_->ExecuteDirect(
      "INSERT INTO TBPRODUTO (ID, CODIGO, CODLOJA, DESCRICAO) VALUES (9003, 'ACENTO', "
      "'\xC3\xA9"
      "1234567890a', 'x')");

  struct Caso {
    const char* gtin;
    const char* produto;
    double qtde, valor, acrescimo;  // acrescimo < 0: NULL
    const char* unidade;
    const char* ecf;
    const char* status;
  } casos[] = {
      {"7891000100103", "Café expresso", 2, 4.5, 0, "UN", "FF", "A"},
      {"2000000000084", "Sorvete de açaí", 0.5, 49.9, 1.5, "kg", "II", "A"},
      {"17891000053508", "Água mineral sem gás caixa c/12", 1, 24, 0, "CX", "01", "A"},
      {"789", "Código da loja", 1, 1.005, 0, "KG", "02", "A"},
      {"7891234567895", "Coxinha pelo código da loja", 3, 2.675, 0.005, "PC", "03", "A"},
      {"07891234567895", "Zero à esquerda: não é CODIGO", 1, 1.115, -1, "MT", "04", "A"},
      {"2000000000000", "\t  Prato do dia com ovo  e salada mista grande \t", 1, 0.125, 0, "M2",
       "05", "A"},
      {"2000000000053", "Salada de maionese com batata e ce  noura", 0.333, 3, 0, "M3", "NN", "A"},
      {"\xE2\x82\xAC"
       "1234567890a",
       "Euro", 1, 10, 0, "LT", "X9", "A"},
      {"\xC3\xA9"
       "1234567890a",
       "Acento", 1, 10, 0, "UN ", "FF ", "A"},
      {"7891000100110", "Fechada", 1, 7.5, 0, "LT", "02", "F"},
      {"7894900011517", "", 1, 6, 0, "", "", "A"},
      {nullptr, nullptr, 1.5, 2.5, 0, nullptr, nullptr, "A"},
  };
  auto linha = [&](const Caso& c) {
    TSQLQuery q(*conn_);
    q.SetSQL(
        "INSERT INTO TBCOMANDA_DETALHE (MESA, DATA, ITEM, QTDE, VALOR, TOTAL, ACRESCIMO, UNIDADE, "
        "PRODUTO, GTIN, ECF_ICMS_ST, STATUS) VALUES (:m, CURRENT_DATE, 0, :q, :v, :t, :a, :u, :p, "
        ":g, :e, :s)");
    auto texto = [&](const char* n, const char* v) {
      if (v)
        q.ParamByName(n).SetAsString(v);
      else
        q.ParamByName(n).Clear();
    };
    q.ParamByName("m").SetAsInteger(mesa_);
    q.ParamByName("q").SetAsFloat(c.qtde);
    q.ParamByName("v").SetAsFloat(c.valor);
    q.ParamByName("t").SetAsFloat(c.qtde * c.valor);
    if (c.acrescimo < 0)
      q.ParamByName("a").Clear();
    else
      q.ParamByName("a").SetAsFloat(c.acrescimo);
    texto("u", c.unidade);
    texto("p", c.produto);
    texto("g", c.gtin);
    texto("e", c.ecf);
    q.ParamByName("s").SetAsString(c.status);
    q.ExecSQL();
  };
  const size_t n = sizeof casos / sizeof casos[0];
  for (size_t i = 0; i < 150; ++i) linha(casos[i % n]);

  // Every column but the details' generated ID and the header's time of day.
  auto linhas = [&] {
    Table t = Rows(*conn_,
                   "SELECT ID, ID_PESSOA, ID_EMPRESA, DATA_PV, SITUACAO, VALOR, NOME_DESTINATARIO, "
                   "CPF_CNPJ_DESTINATARIO, SUBTOTAL, DESCONTO, ACRESCIMO, TAXA_ACRESCIMO, "
                   "TAXA_DESCONTO, FPGTO, MESA, CHAR_LENGTH(HORA_PV) FROM PRE_VENDA_CABECALHO "
                   "WHERE MESA='" +
                       Mesa() + "'");
    Table d =
        Rows(*conn_,
             "SELECT D.ID_PRE_VENDA_CABECALHO, D.ID_PRODUTO, D.ITEM, D.QUANTIDADE, "
             "D.VALOR_UNITARIO, D.VALOR_TOTAL, D.CANCELADO, D.GTIN_PRODUTO, D.NOME_PRODUTO, "
             "D.UNIDADE_PRODUTO, D.ECF_ICMS_ST, D.GTIN_PRODUTO IS NULL FROM PRE_VENDA_DETALHE "
             "D JOIN PRE_VENDA_CABECALHO C ON C.ID = D.ID_PRE_VENDA_CABECALHO WHERE C.MESA='" +
                 Mesa() + "' ORDER BY D.ITEM");
    t.insert(t.end(), d.begin(), d.end());
    return t;
  };
  for (int rodada = 0; rodada < 2; ++rodada) {
    SCOPED_TRACE(rodada == 0 ? "150 lines" : "one more item");
    if (rodada == 1) linha(casos[0]);
    std::string erro;
    GravaComandaPDV(*conn_, mesa_, &erro);
    ASSERT_EQ(erro, "");
    Table servidor = linhas();
    PreVendaLinhaALinha(*conn_, mesa_);
    Table cliente = linhas();
    ASSERT_EQ(servidor.size(), cliente.size());
    // Header and one detail per open line (closed lines are not billed).
    EXPECT_EQ(servidor.size(), 1u + (rodada == 0 ? 139u : 140u));
    for (size_t i = 0; i < servidor.size(); ++i) EXPECT_EQ(servidor[i], cliente[i]) << "row " << i;
  }
  // The cases that tell the lookups, the mappings and the rounding apart
  // came out as they should (rows 1.. are the details, in reading order).
  Table t = linhas();
  // Keyed by the line's GTIN: ID_PRODUTO, QUANTIDADE, VALOR_UNITARIO,
  // VALOR_TOTAL, NOME_PRODUTO, UNIDADE_PRODUTO, ECF_ICMS_ST.
  std::map<std::string, std::vector<std::string>> por_gtin;
  for (size_t i = 1; i < t.size(); ++i)
    por_gtin[t[i][7]] = {t[i][1], t[i][3], t[i][4], t[i][5], t[i][8], t[i][9], t[i][10]};
  using V = std::vector<std::string>;
  EXPECT_EQ(por_gtin["789"], (V{"1", "1,000", "1,01", "1,01", "Código da loja", "1", "12"}));
  EXPECT_EQ(por_gtin["7891234567895"][0], "17");
  EXPECT_EQ(por_gtin["07891234567895"][0], "0");
  EXPECT_EQ(por_gtin["\xE2\x82\xAC"
                     "1234567890a"][0],
            "0");
  EXPECT_EQ(por_gtin["\xC3\xA9"
                     "1234567890a"],
            (V{"9003", "1,000", "10,00", "10,00", "Acento", "1", "FF "}));
  EXPECT_EQ(por_gtin["2000000000000"][4], "Prato do dia com ovo  e salada");
  EXPECT_EQ(por_gtin["2000000000053"][4], "Salada de maionese com batata e ce");
  EXPECT_EQ(por_gtin[""], (V{"9001", "1,500", "2,50", "3,75", "", "1", ""}));
}

// A shop whose tables are declared otherwise than the demo's: CHAR order-line
// columns, a wider product name, a header VALOR of another scale. On a copy
// of the demo database, so the other tests keep its schema. Read through a
// connection that trims CHAR columns and through one that does not, the
// rewrite writes the rows the line-by-line rewrite writes on that connection;
// neither the name's width nor VALOR's scale makes a table's pre-sale fail
// or look stale.
TEST(ComandaPdvColunas, OtherColumnTypesGiveTheRowsOfTheLineByLineRewrite) {
  ScratchDir dir("zevo-pdv-colunas");
  CriarBancoDemo(dir.Path());
  const std::string banco = dir / kBancoDemo;
  for (const char* trim : {"Trim Char=true", "Trim Char=false"}) {
    SCOPED_TRACE(trim);
    TSQLConnection c;
    c.SetParams({"Database=" + banco, "User_Name=SYSDBA", trim});
    c.Open();
    if (std::string(trim) == "Trim Char=true") {
      for (const char* ddl : {"ALTER TABLE TBCOMANDA_DETALHE ALTER GTIN TYPE CHAR(20)",
                              "ALTER TABLE TBCOMANDA_DETALHE ALTER UNIDADE TYPE CHAR(6)",
                              "ALTER TABLE TBCOMANDA_DETALHE ALTER ECF_ICMS_ST TYPE CHAR(4)",
                              "ALTER TABLE TBCOMANDA_DETALHE ALTER PRODUTO TYPE VARCHAR(200)",
                              "ALTER TABLE PRE_VENDA_CABECALHO DROP VALOR",
                              "ALTER TABLE PRE_VENDA_CABECALHO ADD VALOR NUMERIC(15,4)"})
        c.ExecuteDirect(ddl);
      c.Close();
      c.Open();  // statements prepared from here on see the new types
    }
    const int mesa = std::string(trim) == "Trim Char=true" ? 71 : 72;
    struct Caso {
      const char* gtin;
      std::string produto;
      double qtde, valor;
      const char* unidade;
      const char* ecf;
    } casos[] = {
        {"789", "Café expresso pelo código da loja", 2, 4.5, "UN", "FF"},  // CODLOJA of 1
        {"7891000100103", std::string(130, 'X'), 1, 4.5, "KG", "II"},      // name wider than 120
        {"2000000000084", "  Sorvete de açaí  ", 0.5, 49.9, "CX", "01"},
        {"17891000053508", "Água mineral", 3, 1.0025, "kg", "T18"},  // VALOR's 4th decimal
        {"", "", 1, 2.5, "", ""},
    };
    for (const Caso& k : casos) {
      TSQLQuery q(c);
      q.SetSQL(
          "INSERT INTO TBCOMANDA_DETALHE (MESA, QTDE, VALOR, TOTAL, ACRESCIMO, UNIDADE, PRODUTO, "
          "GTIN, ECF_ICMS_ST, STATUS) VALUES (:m, :q, :v, :t, 0, :u, :p, :g, :e, 'A')");
      q.ParamByName("m").SetAsInteger(mesa);
      q.ParamByName("q").SetAsFloat(k.qtde);
      q.ParamByName("v").SetAsFloat(k.valor);
      q.ParamByName("t").SetAsFloat(k.qtde * k.valor);
      q.ParamByName("u").SetAsString(k.unidade);
      q.ParamByName("p").SetAsString(k.produto);
      q.ParamByName("g").SetAsString(k.gtin);
      q.ParamByName("e").SetAsString(k.ecf);
      q.ExecSQL();
    }
    auto linhas = [&] {
      Table t = Rows(c, "SELECT ID, VALOR, SUBTOTAL FROM PRE_VENDA_CABECALHO WHERE MESA='" +
                            std::to_string(mesa) + "'");
      Table d = Rows(c,
                     "SELECT D.ITEM, D.ID_PRODUTO, '[' || D.GTIN_PRODUTO || ']', D.NOME_PRODUTO, "
                     "D.UNIDADE_PRODUTO, '[' || D.ECF_ICMS_ST || ']', D.QUANTIDADE, "
                     "D.VALOR_UNITARIO, D.VALOR_TOTAL FROM PRE_VENDA_DETALHE D JOIN "
                     "PRE_VENDA_CABECALHO C ON C.ID = D.ID_PRE_VENDA_CABECALHO WHERE C.MESA='" +
                         std::to_string(mesa) + "' ORDER BY D.ITEM");
      t.insert(t.end(), d.begin(), d.end());
      return t;
    };
    std::string erro;
    GravaComandaPDV(c, mesa, &erro);
    ASSERT_EQ(erro, "");
    EXPECT_TRUE(MesasComPreVendaDesatualizada(c).empty());
    Table servidor = linhas();
    PreVendaLinhaALinha(c, mesa);
    EXPECT_EQ(servidor, linhas());
    ASSERT_EQ(servidor.size(), 6u);
    if (std::string(trim) == "Trim Char=true") {
      // The CHAR values came trimmed: the short code found its product, the
      // codes mapped.
      EXPECT_EQ(servidor[1][1], "1");
      EXPECT_EQ(servidor[1][2], "[789]");
      EXPECT_EQ(servidor[1][4], "2");
      EXPECT_EQ(servidor[1][5], "[F]");
      EXPECT_EQ(servidor[2][3], std::string(34, 'X'));
      EXPECT_EQ(servidor[3][3], "Sorvete de açaí");
      EXPECT_EQ(servidor[4][5], "[T18]");
      EXPECT_EQ(servidor[0][1], "43,9575");  // 9 + 4.5 + 24.95 + 3.0075 + 2.5 at VALOR's scale
    } else {
      // Untrimmed, the padded code is 20 characters: found on CODIGO only.
      EXPECT_EQ(servidor[1][1], "0");
      EXPECT_EQ(servidor[1][4], "1");
    }
  }
}

TEST_F(ComandaPdv, NumberOrTransactionFailuresReachTheCaller) {
  TSQLConnection closed;
  EXPECT_THROW(GravaComandaPDV(closed, mesa_), EDatabaseError);
  // An explicit transaction already open on the connection: the pre-sale
  // cannot start its own.
  TTransactionDesc td;
  conn_->StartTransaction(td);
  EXPECT_THROW(GravaComandaPDV(*conn_, mesa_), EDatabaseError);
  conn_->Rollback(td);
}

}  // namespace
}  // namespace zevo
