#pragma once
// Writes a table's pre-sale (the document the point-of-sale bills the table
// from) from the table's open order lines.
//
// GravaComandaPDV draws a sale number (committed on its own), then in one
// transaction replaces the table's pre-sale header and details with the open
// lines of TBCOMANDA_DETALHE. A table that already had a pre-sale keeps its
// number. The rewrite runs on the server as one statement, so it costs the
// same few round trips whatever the number of lines: with the number draw,
// two statements, two transactions and two commits. Errors drawing the number or starting the
// transaction are raised (EDatabaseError); any later error rolls the whole pre-sale back, leaves
// the previous one in place and is returned as Firebird's message in *erro (empty on success) so
// the caller can log it. A table without open lines keeps its pre-sale untouched. A connection lost
// inside the transaction rolls all of it back (the access layer does not reopen it before the
// rollback). Texts are read as the connection reads them: trailing blanks of CHAR columns go when
// it trims CHAR ("Trim Char"), VARCHAR values keep theirs. Thread: that of the connection.
//
// numero (optional): a number drawn for this table by an earlier call whose rewrite failed and
// rolled back, so that no pre-sale carries it. When it is above 0 it is used instead of drawing
// another (a retry uses up no number); otherwise a number is drawn and stored there.
#include <cstdint>
#include <string>
#include <vector>

namespace zevo {

class TSQLConnection;

// Unit code the point-of-sale expects for an order line's UNIDADE (exact,
// case-sensitive; "1" for anything unknown).
std::string CodigoUnidadePDV(const std::string& unidade);
// Tax code for an order line's ECF_ICMS_ST (exact, case-sensitive); a code
// outside the table is passed on unchanged.
std::string CodigoTributacaoPDV(const std::string& ecf_icms_st);
// The product name as the pre-sale keeps it: its first 34 characters, blanks
// trimmed at both ends.
std::string NomeProdutoPDV(const std::string& produto);

void GravaComandaPDV(TSQLConnection& Conexao, int32_t Comanda, std::string* erro = nullptr,
                     int32_t* numero = nullptr);

// The tables, in ascending order, with open lines whose pre-sale does not
// mirror them: not exactly one header, a header whose VALOR is not the lines'
// total as the rewrite writes it, or a detail count that is not the number of
// lines. One statement. Raises EDatabaseError.
std::vector<int32_t> MesasComPreVendaDesatualizada(TSQLConnection& Conexao);

}  // namespace zevo
