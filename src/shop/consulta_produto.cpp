/*
 * Looks up one product by a code and copies its columns into a TConsultaProduto, adding tax rates
 * and a grid-stock flag read from other tables. ConsultaProdutoOuFalha does the work on one
 * connection with two queries: q keeps the product row open while aux runs first the rate lookup
 * by the product's CLASSIFICACAO, then the grid check by the code as given. ConsultaProduto wraps
 * it and turns any std::exception into the empty record.
 */
#include "shop/consulta_produto.h"

#include <exception>

#include "db/sql_query.h"

namespace zevo {

// A database error and a code that matches nothing both come back as the same default record, so
// callers cannot tell them apart.
TConsultaProduto ConsultaProduto(TSQLConnection& Conexao, const std::string& codigo) {
  try {
    return ConsultaProdutoOuFalha(Conexao, codigo);
  } catch (const std::exception&) {
    return TConsultaProduto();
  }
}

TConsultaProduto ConsultaProdutoOuFalha(TSQLConnection& Conexao, const std::string& codigo) {
  TConsultaProduto r;
  {
    // aux is a separate query so that q's current row stays readable while aux is opened, closed
    // and reused twice.
    TSQLQuery q(Conexao);
    TSQLQuery aux(Conexao);
    // Long codes (GTIN-14 and longer) name the product's main code only.
    if (codigo.size() >= 14)
      q.SetSQL("SELECT * FROM TBPRODUTO WHERE (CODIGO=:p1)");
    else
      q.SetSQL("SELECT * FROM TBPRODUTO WHERE ((CODIGO=:p1) OR (CODLOJA=:p1))");
    q.ParamByName("p1").SetAsString(codigo);
    q.Open();
    // With no matching row a fresh empty record is returned rather than the partly built r; both
    // queries go out of scope on the way out.
    if (q.Eof()) return TConsultaProduto();

    // Only the first row returned is read; when a short code matches one product's CODIGO and
    // another's CODLOJA, the query names no order to decide which comes first.
    r.ID = q.FieldByName("ID").AsInteger();
    r.GRUPO = q.FieldByName("GRUPO").AsString();
    r.CODIGO = q.FieldByName("CODIGO").AsString();
    r.DESCRICAO = q.FieldByName("DESCRICAO").AsString();
    r.CLASSIFICACAO = q.FieldByName("CLASSIFICACAO").AsString();
    r.UNIDADE = q.FieldByName("UNIDADE").AsString();
    r.CUSTO = q.FieldByName("CUSTO").AsFloat();
    r.CUSTOMEDIO = q.FieldByName("CUSTOMEDIO").AsFloat();
    r.VENDA = q.FieldByName("VENDA").AsFloat();
    r.PROMOCAO = q.FieldByName("PROMOCAO").AsFloat();
    r.MINIMO = q.FieldByName("MINIMO").AsFloat();
    r.MAXIMO = q.FieldByName("MAXIMO").AsFloat();
    r.COMISSAO = q.FieldByName("COMISSAO").AsFloat();
    r.CST = q.FieldByName("CST").AsString();
    r.CFOPV = q.FieldByName("CFOPV").AsString();
    r.CFOPC = q.FieldByName("CFOPC").AsString();
    r.ALIQUOTA = q.FieldByName("ALIQUOTA").AsFloat();
    r.MVA = q.FieldByName("MVA").AsFloat();
    r.PIS = q.FieldByName("PIS").AsFloat();
    r.COFINS = q.FieldByName("COFINS").AsFloat();
    r.FOTO = q.FieldByName("FOTO").AsString();
    r.ESTOQUE = q.FieldByName("ESTOQUE").AsFloat();
    r.LOCAL = q.FieldByName("LOCAL").AsString();
    r.ICMS = q.FieldByName("ICMS").AsFloat();
    r.IPI = q.FieldByName("IPI").AsFloat();
    r.SUBSTRIB = q.FieldByName("SUBSTRIB").AsFloat();
    r.TECF = q.FieldByName("TECF").AsString();
    r.IDRECEITA = q.FieldByName("IDRECEITA").AsString();
    r.MARCA = q.FieldByName("MARCA").AsString();
    r.CODLOJA = q.FieldByName("CODLOJA").AsString();
    r.OBS = q.FieldByName("OBS").AsString();
    r.MEDIO = q.FieldByName("MEDIO").AsFloat();
    r.MODELO = q.FieldByName("MODELO").AsString();
    r.CSTPIS = q.FieldByName("CSTPIS").AsString();
    r.CSTCOFINS = q.FieldByName("CSTCOFINS").AsString();
    r.CSTIPI = q.FieldByName("CSTIPI").AsString();
    r.LOCALIZACAO = q.FieldByName("LOCALIZACAO").AsString();
    r.ANP = q.FieldByName("ANP").AsString();
    r.SUBGRUPO = q.FieldByName("SUBGRUPO").AsString();
    r.EMBALAGEM = q.FieldByName("EMBALAGEM").AsString();
    r.ORIGINAL = q.FieldByName("ORIGINAL").AsString();
    r.FABRICANTE = q.FieldByName("FABRICANTE").AsString();
    r.PESO = q.FieldByName("PESO").AsFloat();
    r.MOVESTOQUE = q.FieldByName("MOVESTOQUE").AsString();
    r.FRACIONA = q.FieldByName("FRACIONA").AsString();
    r.ATACADO = q.FieldByName("ATACADO").AsFloat();
    r.CEST = q.FieldByName("CEST").AsString();
    r.FCP = q.FieldByName("FCP").AsFloat();
    r.ORIGEM = q.FieldByName("ORIGEM").AsString();
    // An empty ORIGEM is replaced with "0", so a found product never reports an empty origin.
    if (r.ORIGEM.empty()) r.ORIGEM = "0";
    r.PMC = q.FieldByName("PMC").AsFloat();
    // Field and column names differ here and below: EXIPI comes from EXTIPI and ALIQSTPAUTA from
    // ALIQST.
    r.EXIPI = q.FieldByName("EXTIPI").AsString();
    r.PAUTA = q.FieldByName("PAUTA").AsFloat();
    r.USAPAUTA = q.FieldByName("USAPAUTA").AsString();
    r.ALIQSTPAUTA = q.FieldByName("ALIQST").AsFloat();
    r.BRETENCAO = q.FieldByName("BRETENCAO").AsFloat();
    r.VRETENCAO = q.FieldByName("VRETENCAO").AsFloat();

    // The rates are keyed on the product's classification; with no matching row TRIBUTOS and
    // TRIBESTADUAL stay at 0.
    aux.SetSQL("SELECT ALIQNAC,ESTADUAL FROM TBIBPTAX WHERE CODIGO=:p1");
    aux.ParamByName("p1").SetAsString(r.CLASSIFICACAO);
    aux.Open();
    if (!aux.Eof()) {
      r.TRIBUTOS = aux.FieldByName("ALIQNAC").AsFloat();
      r.TRIBESTADUAL = aux.FieldByName("ESTADUAL").AsFloat();
    }
    aux.Close();

    // The remaining product columns are read after the rate lookup, from q's row, which is still
    // current.
    r.EXCLU = q.FieldByName("EXCLU").AsInteger();
    r.TPOPERACAO = q.FieldByName("TPOPERACAO").AsString();
    r.CHASSI = q.FieldByName("CHASSI").AsString();
    r.CODCOR = q.FieldByName("CODCOR").AsString();
    r.DESCOR = q.FieldByName("DESCOR").AsString();
    r.CV = q.FieldByName("CV").AsString();
    r.CC = q.FieldByName("CC").AsString();
    r.PESOL = q.FieldByName("PESOL").AsFloat();
    r.PESOB = q.FieldByName("PESOB").AsFloat();
    r.SERIE = q.FieldByName("SERIE").AsString();
    r.TPCOMBUSTIVEL = q.FieldByName("TPCOMBUSTIVEL").AsString();
    r.NMOTOR = q.FieldByName("NMOTOR").AsString();
    r.CMT = q.FieldByName("CMT").AsString();
    r.DEIXOS = q.FieldByName("DEIXOS").AsString();
    r.AMODELO = q.FieldByName("AMODELO").AsInteger();
    r.AFABRICACAO = q.FieldByName("AFABRICACAO").AsInteger();
    r.TPPINTURA = q.FieldByName("TPPINTURA").AsString();
    r.TPVEICULO = q.FieldByName("TPVEICULO").AsString();
    r.ESPVEICULO = q.FieldByName("ESPVEICULO").AsString();
    r.VIN = q.FieldByName("VIN").AsString();
    r.CONDVEICULO = q.FieldByName("CONDVEICULO").AsString();
    r.CODMARCA = q.FieldByName("CODMARCA").AsString();
    r.CODCORDENATRAN = q.FieldByName("CODCORDENATRAN").AsString();
    r.LOTACAO = q.FieldByName("LOTACAO").AsFloat();
    r.RESTRICAO = q.FieldByName("RESTRICAO").AsString();
    r.NOVO = q.FieldByName("NOVO").AsString();
    r.SERVICO = q.FieldByName("SERVICO").AsString();

    // Grid stock is keyed by the code as typed, not by the product's code.
    aux.SetSQL("SELECT ID FROM TBGRADE WHERE CODIGO=:p1 AND QTDE>0");
    aux.ParamByName("p1").SetAsString(codigo);
    aux.Open();
    // GRADE only says whether any grid row with positive quantity exists for the code; a code
    // whose only grid row has QTDE 0 gives false.
    r.GRADE = !aux.Eof();
    aux.Close();
    q.Close();
  }
  // r is filled inside the block so both queries are closed before the record is returned.
  return r;
}

}  // namespace zevo
