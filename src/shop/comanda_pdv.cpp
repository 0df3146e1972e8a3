#include "shop/comanda_pdv.h"

#include <exception>

#include "db/sql_query.h"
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

namespace {

// The rewrite of steps 3 to 5 run by the server as one statement, so that it
// costs one round trip whatever the number of lines. It does what the client
// would do line by line, with the same conversions:
//  - the lines are read with the same query, so in the same order;
//  - texts are read into WIN1252 variables, the connection's character set,
//    sized for the longest text any column can hold, so no shop's column
//    width makes them fail; the product name is read as its first 34
//    characters only;
//  - with V_APARAR set (the connection trims CHAR columns), the trailing
//    blanks of the columns declared CHAR are removed, as the client reads
//    them; blanks at the end of a VARCHAR value are kept, as the client
//    keeps them;
//  - numbers pass through DOUBLE PRECISION, as a client reading a NUMERIC and
//    binding a double would, so the columns round the same way;
//  - a NULL text reads as empty text and a NULL number as 0;
//  - the product id is that of the first product found for the line's GTIN
//    (CODIGO only for a code of 14 characters or more, otherwise CODIGO or
//    CODLOJA), 0 when none; the length is counted in UTF-8 bytes, as the
//    lookup counts the code it is given;
//  - the unit and tax codes match exactly: every code of the tables has two
//    characters, so a value of another length (blank padded or not) matches
//    none, and the variables compare byte by byte (collation WIN1252);
//  - the product name loses blanks and tabs at both ends.
// It returns nothing: a block with outputs would cost a fetch more.
constexpr const char* kReescritaPreVenda = R"(EXECUTE BLOCK (
  V_MESA INTEGER = :pMESA, V_MESA_TEXTO VARCHAR(11) = :pMESA_TEXTO, V_NPV INTEGER = :pNPV,
  V_DATA DATE = :pDATA_PV, V_HORA VARCHAR(8) = :pHORA_PV, V_APARAR SMALLINT = :pAPARAR)
AS
DECLARE DETALHES INTEGER;
DECLARE NUMERO INTEGER;
DECLARE V_TOTAL_MESA DOUBLE PRECISION;
DECLARE V_ID_CAB INTEGER;
DECLARE V_ID_PRODUTO INTEGER;
DECLARE V_GTIN VARCHAR(32765) CHARACTER SET WIN1252;
DECLARE V_NOME VARCHAR(34) CHARACTER SET WIN1252;
DECLARE V_UNIDADE VARCHAR(32765) CHARACTER SET WIN1252 COLLATE WIN1252;
DECLARE V_ECF VARCHAR(32765) CHARACTER SET WIN1252 COLLATE WIN1252;
DECLARE V_QTDE DOUBLE PRECISION;
DECLARE V_VALOR DOUBLE PRECISION;
DECLARE V_TOTAL DOUBLE PRECISION;
DECLARE V_BYTES INTEGER;
DECLARE V_I INTEGER;
DECLARE V_C INTEGER;
DECLARE V_TAB CHAR(1);
DECLARE V_COLUNA VARCHAR(63);
DECLARE GTIN_CHAR SMALLINT = 0;
DECLARE UNIDADE_CHAR SMALLINT = 0;
DECLARE ECF_CHAR SMALLINT = 0;
BEGIN
  DETALHES = 0;
  NUMERO = V_NPV;
  V_TAB = ASCII_CHAR(9);
  IF (V_APARAR = 1) THEN
    FOR SELECT TRIM(RF.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS RF
        JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE
        WHERE RF.RDB$RELATION_NAME = 'TBCOMANDA_DETALHE' AND F.RDB$FIELD_TYPE = 14
        INTO :V_COLUNA DO
    BEGIN
      IF (V_COLUNA = 'GTIN') THEN GTIN_CHAR = 1;
      IF (V_COLUNA = 'UNIDADE') THEN UNIDADE_CHAR = 1;
      IF (V_COLUNA = 'ECF_ICMS_ST') THEN ECF_CHAR = 1;
    END
  SELECT Sum(TOTAL+ACRESCIMO) FROM TBCOMANDA_DETALHE WHERE status='A' and MESA=:V_MESA
    INTO :V_TOTAL_MESA;
  V_TOTAL_MESA = COALESCE(V_TOTAL_MESA, 0);
  FOR SELECT GTIN, SUBSTRING(PRODUTO FROM 1 FOR 34), UNIDADE, ECF_ICMS_ST, QTDE, VALOR, TOTAL
      FROM TBCOMANDA_DETALHE WHERE MESA=:V_MESA AND STATUS='A'
      INTO :V_GTIN, :V_NOME, :V_UNIDADE, :V_ECF, :V_QTDE, :V_VALOR, :V_TOTAL DO
  BEGIN
    DETALHES = DETALHES + 1;
    V_GTIN = COALESCE(V_GTIN, '');
    V_UNIDADE = COALESCE(V_UNIDADE, '');
    V_ECF = COALESCE(V_ECF, '');
    V_NOME = COALESCE(V_NOME, '');
    IF (GTIN_CHAR = 1) THEN V_GTIN = TRIM(TRAILING FROM V_GTIN);
    IF (UNIDADE_CHAR = 1) THEN V_UNIDADE = TRIM(TRAILING FROM V_UNIDADE);
    IF (ECF_CHAR = 1) THEN V_ECF = TRIM(TRAILING FROM V_ECF);
    V_BYTES = 0;
    V_I = 1;
    WHILE (V_I <= CHAR_LENGTH(V_GTIN)) DO
    BEGIN
      V_C = ASCII_VAL(SUBSTRING(V_GTIN FROM V_I FOR 1));
      IF (V_C < 128) THEN V_BYTES = V_BYTES + 1;
      ELSE IF (V_C IN (128, 130, 132, 133, 134, 135, 137, 139, 145, 146, 147, 148, 149, 150, 151,
                       153, 155)) THEN V_BYTES = V_BYTES + 3;
      ELSE V_BYTES = V_BYTES + 2;
      V_I = V_I + 1;
    END
    V_ID_PRODUTO = NULL;
    IF (V_BYTES >= 14) THEN
      SELECT FIRST 1 ID FROM TBPRODUTO WHERE (CODIGO=:V_GTIN) INTO :V_ID_PRODUTO;
    ELSE
      SELECT FIRST 1 ID FROM TBPRODUTO WHERE ((CODIGO=:V_GTIN) OR (CODLOJA=:V_GTIN))
        INTO :V_ID_PRODUTO;
    IF (DETALHES = 1) THEN
    BEGIN
      FOR SELECT ID FROM PRE_VENDA_CABECALHO WHERE MESA=:V_MESA_TEXTO INTO :V_ID_CAB DO
      BEGIN
        IF (V_ID_CAB > 0) THEN NUMERO = V_ID_CAB;
        LEAVE;
      END
      DELETE FROM PRE_VENDA_CABECALHO WHERE MESA=:V_MESA_TEXTO;
      DELETE FROM PRE_VENDA_DETALHE WHERE ID_PRE_VENDA_CABECALHO=:NUMERO;
      INSERT INTO PRE_VENDA_CABECALHO(ID,ID_PESSOA,ID_EMPRESA,DATA_PV,HORA_PV,SITUACAO,VALOR,
          NOME_DESTINATARIO,CPF_CNPJ_DESTINATARIO,SUBTOTAL,DESCONTO,ACRESCIMO,TAXA_ACRESCIMO,
          TAXA_DESCONTO,FPGTO,MESA)
        VALUES(:NUMERO, 1, 1, :V_DATA, :V_HORA, 'P', :V_TOTAL_MESA, 'CONSUMIDOR FINAL', '',
          :V_TOTAL_MESA, 0, 0, 0, 0, 1, :V_MESA_TEXTO);
    END
    WHILE (CHAR_LENGTH(V_NOME) > 0 AND LEFT(V_NOME, 1) || '.' IN (' .', V_TAB || '.')) DO
      V_NOME = SUBSTRING(V_NOME FROM 2);
    WHILE (CHAR_LENGTH(V_NOME) > 0 AND RIGHT(V_NOME, 1) || '.' IN (' .', V_TAB || '.')) DO
      V_NOME = LEFT(V_NOME, CHAR_LENGTH(V_NOME) - 1);
    INSERT INTO PRE_VENDA_DETALHE(ID_PRE_VENDA_CABECALHO,ID_PRODUTO,ITEM,QUANTIDADE,
        VALOR_UNITARIO,VALOR_TOTAL,CANCELADO,GTIN_PRODUTO,NOME_PRODUTO,UNIDADE_PRODUTO,
        ECF_ICMS_ST)
      VALUES(:NUMERO, COALESCE(:V_ID_PRODUTO, 0), :DETALHES, COALESCE(:V_QTDE, 0),
        COALESCE(:V_VALOR, 0), COALESCE(:V_TOTAL, 0), 'N', :V_GTIN, :V_NOME,
        CASE IIF(CHAR_LENGTH(:V_UNIDADE) = 2, :V_UNIDADE, '')
          WHEN 'UN' THEN '2' WHEN 'PC' THEN '6' WHEN 'MT' THEN '3' WHEN 'M2' THEN '4'
          WHEN 'M3' THEN '5' WHEN 'KG' THEN '1' WHEN 'CX' THEN '7' WHEN 'LT' THEN '8'
          ELSE '1' END,
        CASE IIF(CHAR_LENGTH(:V_ECF) = 2, :V_ECF, '')
          WHEN '01' THEN '07' WHEN '02' THEN '12' WHEN '03' THEN '18' WHEN '04' THEN '25'
          WHEN '05' THEN '30' WHEN 'II' THEN 'I' WHEN 'FF' THEN 'F' WHEN 'NN' THEN 'N'
          ELSE :V_ECF END);
  END
END)";

}  // namespace

void GravaComandaPDV(TSQLConnection& Conexao, int32_t Comanda, std::string* erro, int32_t* numero) {
  if (erro) erro->clear();
  int32_t NPV = numero ? *numero : 0;
  if (NPV <= 0) {
    NPV = GeraNumPedido(Conexao, "1");
    if (numero) *numero = NPV;
  }
  TTransactionDesc td;
  Conexao.StartTransaction(td);
  try {
    TSQLQuery q(Conexao);
    q.SetSQL(kReescritaPreVenda);
    q.ParamByName("pMESA").SetAsInteger(Comanda);
    q.ParamByName("pMESA_TEXTO").SetAsString(std::to_string(Comanda));
    q.ParamByName("pNPV").SetAsInteger(NPV);
    q.ParamByName("pDATA_PV").SetAsDateToday();
    q.ParamByName("pHORA_PV").SetAsString(FormatHora(Now()));
    q.ParamByName("pAPARAR").SetAsInteger(Conexao.TrimChar() ? 1 : 0);
    q.Executar();
    q.Close();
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

std::vector<int32_t> MesasComPreVendaDesatualizada(TSQLConnection& Conexao) {
  // The header's VALOR is compared with the total converted as the rewrite
  // converts it: through DOUBLE PRECISION into the column's own type, so a
  // shop whose VALOR has another scale or type is compared at that scale.
  TSQLQuery q(Conexao);
  q.SetSQL(
      "SELECT L.MESA FROM (SELECT MESA, SUM(TOTAL+ACRESCIMO) AS TOTAL, COUNT(*) AS LINHAS "
      "FROM TBCOMANDA_DETALHE WHERE STATUS='A' GROUP BY MESA) L "
      "WHERE (SELECT COUNT(*) FROM PRE_VENDA_CABECALHO C "
      "WHERE C.MESA=CAST(L.MESA AS VARCHAR(11))) <> 1 "
      "OR NOT EXISTS (SELECT 1 FROM PRE_VENDA_CABECALHO C "
      "WHERE C.MESA=CAST(L.MESA AS VARCHAR(11)) "
      "AND C.VALOR=CAST(CAST(COALESCE(L.TOTAL,0) AS DOUBLE PRECISION) "
      "AS TYPE OF COLUMN PRE_VENDA_CABECALHO.VALOR) "
      "AND (SELECT COUNT(*) FROM PRE_VENDA_DETALHE D "
      "WHERE D.ID_PRE_VENDA_CABECALHO=C.ID) = L.LINHAS) "
      "ORDER BY L.MESA");
  q.Open();
  std::vector<int32_t> mesas;
  for (; !q.Eof(); q.Next()) mesas.push_back(q.Fields(0).AsInteger());
  q.Close();
  return mesas;
}

}  // namespace zevo
