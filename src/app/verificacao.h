#pragma once
// zevo --check: reads the settings and connection files the way a normal run
// would, attaches to the database and reports what it found, without starting
// the server.
//
// Main thread, before anything else runs. Writes its report to `saida` and
// its errors to `erros` (UTF-8 text). Returns the program's exit code.
#include <iosfwd>
#include <string>

namespace zevo {

struct OpcoesPrograma;

// Exit codes of a failed check.
inline constexpr int kVerificacaoConfiguracao = 3;  // the settings are not usable
inline constexpr int kVerificacaoConexao = 4;       // the connection file is missing or unreadable
inline constexpr int kVerificacaoBanco = 5;         // the database cannot be attached or read

int ExecutarVerificacao(const OpcoesPrograma& op, std::ostream& saida, std::ostream& erros);

}  // namespace zevo
