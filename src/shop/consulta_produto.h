#pragma once
// Product lookup: the shop's full product record for a code keyed on a
// terminal or read from an order line.
//
// ConsultaProduto never raises: a code that matches nothing, and any database
// or conversion error, give the empty record (empty CODIGO), which every caller
// takes as "not found". Codes of 14 characters or more are matched against
// CODIGO only; shorter ones against CODIGO or the shop's own code CODLOJA.
// Thread: whichever thread uses the connection; in the server that is a
// database worker with its own attachment (BancoPedidos), not the main thread.
#include <cstdint>
#include <string>

namespace zevo {

class TSQLConnection;

// Text fields empty, numbers 0 and GRADE false when empty; a NULL column reads
// the same way.
struct TConsultaProduto {
  int32_t ID = 0;
  std::string GRUPO;
  std::string CODIGO;
  std::string DESCRICAO;
  std::string CLASSIFICACAO;
  std::string UNIDADE;
  double CUSTO = 0;
  double CUSTOMEDIO = 0;
  double VENDA = 0;
  double PROMOCAO = 0;
  double MINIMO = 0;
  double MAXIMO = 0;
  double COMISSAO = 0;
  std::string CST;
  std::string CFOPV;
  std::string CFOPC;
  double ALIQUOTA = 0;
  double MVA = 0;
  double PIS = 0;
  double COFINS = 0;
  std::string FOTO;
  double ESTOQUE = 0;
  std::string ULTENTRADA;
  std::string ULTSAIDA;
  std::string LOCAL;
  double ICMS = 0;
  double IPI = 0;
  double SUBSTRIB = 0;
  std::string TECF;
  std::string IDRECEITA;
  std::string MARCA;
  std::string CODLOJA;
  std::string OBS;
  double MEDIO = 0;
  std::string MODELO;
  std::string CSTPIS;
  std::string CSTCOFINS;
  std::string CSTIPI;
  std::string LOCALIZACAO;
  std::string ANP;
  std::string SUBGRUPO;
  std::string EMBALAGEM;
  std::string ORIGINAL;
  std::string FABRICANTE;
  double PESO = 0;
  std::string MOVESTOQUE;
  std::string FRACIONA;
  double TRIBUTOS = 0;
  double TRIBESTADUAL = 0;
  int32_t EXCLU = 0;
  bool GRADE = false;
  double ATACADO = 0;
  std::string CEST;
  double FCP = 0;
  std::string ORIGEM;
  double PMC = 0;
  std::string EXIPI;
  double PAUTA = 0;
  std::string USAPAUTA;
  double ALIQSTPAUTA = 0;
  double BRETENCAO = 0;
  double VRETENCAO = 0;
  std::string TPOPERACAO;
  std::string CHASSI;
  std::string CODCOR;
  std::string DESCOR;
  std::string CV;
  std::string CC;
  double PESOL = 0;
  double PESOB = 0;
  std::string SERIE;
  std::string TPCOMBUSTIVEL;
  std::string NMOTOR;
  std::string CMT;
  std::string DEIXOS;
  int32_t AMODELO = 0;
  int32_t AFABRICACAO = 0;
  std::string TPPINTURA;
  std::string TPVEICULO;
  std::string ESPVEICULO;
  std::string VIN;
  std::string CONDVEICULO;
  std::string CODMARCA;
  std::string CODCORDENATRAN;
  double LOTACAO = 0;
  std::string RESTRICAO;
  std::string NOVO;
  std::string SERVICO;
};

TConsultaProduto ConsultaProduto(TSQLConnection& Conexao, const std::string& codigo);

// The same lookup, raising the database or conversion error (EDatabaseError)
// instead of returning the empty record; no row still gives the empty record.
TConsultaProduto ConsultaProdutoOuFalha(TSQLConnection& Conexao, const std::string& codigo);

}  // namespace zevo
