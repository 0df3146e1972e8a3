// The status documents: texts from outside are escaped for HTML and JSON, and
// bytes that are not UTF-8 never reach a page.
#include <gtest/gtest.h>

#include <string>

#include "app/status_pagina.h"

namespace zevo {
namespace {

TEST(StatusPagina, EscapaTextosDeFora) {
  struct Caso {
    const char* entrada;
    const char* json;
    const char* html;
  };
  const Caso casos[] = {
      {"simples", "simples", "simples"},
      {"a\"b\\c", "a\\\"b\\\\c", "a&quot;b\\c"},
      {"<script>&'", "<script>&'", "&lt;script&gt;&amp;&#39;"},
      {"12\r\n", "12\\r\\n", "12[CR][LF]"},
      {"x\x01y\x7f", "x\\u0001y\\u007f", "x[1]y[127]"},
      {"Pr\xC3\xA9-Venda", "Pr\xC3\xA9-Venda", "Pr\xC3\xA9-Venda"},
      // Windows-1252 "é" alone, a cut sequence, an overlong "/" and a surrogate.
      {"Pr\xE9", "Pr\xEF\xBF\xBD", "Pr\xEF\xBF\xBD"},
      {"a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(EscaparJson(c.entrada), c.json);
    EXPECT_EQ(EscaparHtml(c.entrada), c.html);
  }
}

StatusServidor Exemplo() {
  StatusServidor s;
  s.Versao = "1.2.3";
  s.Ativo = true;
  s.Porta = "6550";
  s.Modelo = "mtrVT100";
  TerminalStatus t;
  t.Endereco = "10.0.0.7";
  t.Modelo = "mtrVT100";
  t.Estado = "3";
  t.Etapa = "Item";
  t.Operador = 12;
  t.Comanda = 15;
  t.SegundosUltimaTecla = 4.25;
  s.Terminais.push_back(t);
  TerminalStatus novo;
  novo.Endereco = "10.0.0.8";
  s.Terminais.push_back(novo);
  s.Banco.Conectado = 0;
  s.Banco.UltimoErro = "lock \"x\"";
  s.ItensHoje = 9;
  s.ComandasHoje = 2;
  s.Log = {"Conectou IP: 10.0.0.7", "<b>IP: 10.0.0.7 - Recebido :1\r"};
  return s;
}

TEST(StatusPagina, JsonLevaCadaCampo) {
  std::string j = StatusJson(Exemplo());
  for (const char* parte : {
           "\"versao\":\"1.2.3\"",
           "\"ativo\":true",
           "{\"endereco\":\"10.0.0.7\",\"modelo\":\"mtrVT100\",\"estado\":\"3\",\"etapa\":\"Item\","
           "\"operador\":12,\"comanda\":15,\"segundos_ultima_tecla\":4.250}",
           "\"endereco\":\"10.0.0.8\"",
           "\"segundos_ultima_tecla\":null}",
           "\"banco\":{\"conectado\":false,\"ultimo_erro\":\"lock \\\"x\\\"\"",
           "\"hoje\":{\"comandas\":2,\"itens\":9}",
           "\"log\":[\"Conectou IP: 10.0.0.7\",\"<b>IP: 10.0.0.7 - Recebido :1\\r\"]",
       }) {
    SCOPED_TRACE(parte);
    EXPECT_NE(j.find(parte), std::string::npos) << j;
  }
}

TEST(StatusPagina, HtmlMostraTerminaisERecarrega) {
  std::string h = StatusHtml(Exemplo(), 2);
  EXPECT_NE(h.find("<meta http-equiv=\"refresh\" content=\"2\">"), std::string::npos);
  EXPECT_NE(h.find("<td class=\"endereco\">10.0.0.7</td>"), std::string::npos);
  EXPECT_NE(h.find("<td class=\"etapa\">3 - Item</td>"), std::string::npos);
  EXPECT_NE(h.find("<td class=\"comanda\">15</td>"), std::string::npos);
  EXPECT_NE(h.find("Terminais Conectados (2)"), std::string::npos);
  // A log line is text, never markup.
  EXPECT_EQ(h.find("<b>IP"), std::string::npos);
  EXPECT_NE(h.find("&lt;b&gt;IP: 10.0.0.7 - Recebido :1[CR]"), std::string::npos);
}

}  // namespace
}  // namespace zevo
