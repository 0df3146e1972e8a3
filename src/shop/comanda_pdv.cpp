#include "shop/comanda_pdv.h"

#include <exception>
#include <map>

#include "db/sql_query.h"
#include "shop/consulta_produto.h"
#include "shop/data_module.h"
#include "util/date_time.h"

namespace zevo {

std::string CodigoUnidadePDV(const std::string& u) {
  if (u == "UN") return "2";
  if (u == "PC") return "6";
  if (u == "MT") return "3";
  if (u == "M2") return "4";
  if (u == "M3") return "5";
  if (u == "KG") return "1";
  if (u == "CX") return "7";
  if (u == "LT") return "8";
  return "1";
}

std::string CodigoTributacaoPDV(const std::string& t) {
  if (t == "01") return "07";
  if (t == "02") return "12";
  if (t == "03") return "18";
  if (t == "04") return "25";
  if (t == "05") return "30";
  if (t == "II") return "I";
  if (t == "FF") return "F";
  if (t == "NN") return "N";
  // Not one of the shop's codes: the point-of-sale gets the line's own code
  // rather than a guessed rate.
  return t;
}

std::string NomeProdutoPDV(const std::string& produto) {
  // First 34 characters (UTF-8 code points), then trim.
  size_t i = 0;
  int chars = 0;
  while (i < produto.size() && chars < 34) {
    unsigned char c = static_cast<unsigned char>(produto[i]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 1;
    i += len;
    ++chars;
  }
  std::string s = produto.substr(0, i);
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

void GravaComandaPDV(TSQLConnection& Conexao, int32_t Comanda, std::string* erro) {
  if (erro) erro->clear();
  int32_t NPV = GeraNumPedido(Conexao, "1");
  TTransactionDesc td;
  Conexao.StartTransaction(td);
  try {
    TSQLQuery soma(Conexao);
    soma.SetSQL(
        "Select Sum(TOTAL+ACRESCIMO) As Total From TBCOMANDA_DETALHE Where status='A' and "
        "MESA=:p1");
    soma.ParamByName("p1").SetAsInteger(Comanda);
    soma.Open();
    double TotalMesa = soma.Eof() ? 0 : soma.FieldByName("Total").AsFloat();
    soma.Close();

    TSQLQuery linhas(Conexao);
    linhas.SetSQL("SELECT * FROM TBCOMANDA_DETALHE WHERE MESA=:p1 AND STATUS=:p2");
    linhas.ParamByName("p1").SetAsInteger(Comanda);
    linhas.ParamByName("p2").SetAsString("A");
    linhas.Open();
    const std::string mesa = std::to_string(Comanda);
    TSQLQuery q(Conexao);
    // One statement for every detail line, prepared once and bound per line.
    TSQLQuery detalhe(Conexao);
    detalhe.SetSQL(
        "INSERT INTO PRE_VENDA_DETALHE(ID_PRE_VENDA_CABECALHO,ID_PRODUTO,ITEM,QUANTIDADE,"
        "VALOR_UNITARIO,VALOR_TOTAL,CANCELADO,GTIN_PRODUTO,NOME_PRODUTO,UNIDADE_PRODUTO,"
        "ECF_ICMS_ST) VALUES (:pID_PRE_VENDA_CABECALHO,:pID_PRODUTO,:pITEM,:pQUANTIDADE,"
        ":pVALOR_UNITARIO,:pVALOR_TOTAL,:pCANCELADO,:pGTIN_PRODUTO,:pNOME_PRODUTO,"
        ":pUNIDADE_PRODUTO,:pECF_ICMS_ST)");
    int item = 0;
    // Lines of one product share one lookup: inside the transaction its
    // answer does not change.
    std::map<std::string, int32_t> ids;
    for (; !linhas.Eof(); linhas.Next()) {
      ++item;
      const std::string gtin = linhas.FieldByName("GTIN").AsString();
      auto achado = ids.find(gtin);
      if (achado == ids.end()) achado = ids.emplace(gtin, ConsultaProduto(Conexao, gtin).ID).first;
      const int32_t idProduto = achado->second;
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
        // Rates are numbers, bound as numbers: no text conversion that could
        // depend on the machine's number format.
        q.ParamByName("pTAXA_ACRESCIMO").SetAsFloat(0);
        q.ParamByName("pTAXA_DESCONTO").SetAsFloat(0);
        q.ParamByName("pFPGTO").SetAsInteger(1);
        q.ParamByName("pMESA").SetAsString(mesa);
        q.ExecSQL();
      }
      detalhe.ParamByName("pID_PRE_VENDA_CABECALHO").SetAsInteger(NPV);
      detalhe.ParamByName("pID_PRODUTO").SetAsInteger(idProduto);
      detalhe.ParamByName("pITEM").SetAsInteger(item);
      detalhe.ParamByName("pQUANTIDADE").SetAsFloat(linhas.FieldByName("QTDE").AsFloat());
      detalhe.ParamByName("pVALOR_UNITARIO").SetAsFloat(linhas.FieldByName("VALOR").AsFloat());
      detalhe.ParamByName("pVALOR_TOTAL").SetAsFloat(linhas.FieldByName("TOTAL").AsFloat());
      detalhe.ParamByName("pCANCELADO").SetAsString("N");
      detalhe.ParamByName("pGTIN_PRODUTO").SetAsString(gtin);
      detalhe.ParamByName("pNOME_PRODUTO")
          .SetAsString(NomeProdutoPDV(linhas.FieldByName("PRODUTO").AsString()));
      detalhe.ParamByName("pUNIDADE_PRODUTO")
          .SetAsString(CodigoUnidadePDV(linhas.FieldByName("UNIDADE").AsString()));
      detalhe.ParamByName("pECF_ICMS_ST")
          .SetAsString(CodigoTributacaoPDV(linhas.FieldByName("ECF_ICMS_ST").AsString()));
      detalhe.ExecSQL();
    }
    linhas.Close();
    Conexao.Commit(td);
  } catch (const std::exception& e) {
    if (erro) *erro = e.what();
    if (Conexao.InTransaction()) {
      try {
        Conexao.Rollback(td);
      } catch (const std::exception&) {
        // The first error is the one reported; a failed rollback leaves nothing more to do.
      }
    }
  }
}

}  // namespace zevo
