// Table order lines to the point-of-sale's pre-sale.
#include <gtest/gtest.h>

#include "shop/comanda_pdv.h"
#include "test_support/demo_shop.h"

namespace zevo {
namespace {

using test_support::DemoShop;
using test_support::Rows;
using test_support::ScalarInt;
using Table = std::vector<std::vector<std::string>>;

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
