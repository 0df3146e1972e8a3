// The status documents: texts from outside are escaped for HTML and JSON, and
// bytes that are not UTF-8 never reach a page.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/status_pagina.h"
#include "terminal/linhas_recentes.h"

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
           "\"operador\":12,\"comanda\":15,\"segundos_ultima_tecla\":4.250,",
           "\"endereco\":\"10.0.0.8\"",
           "\"segundos_ultima_tecla\":null,",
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

// A screen as the page shows it: its rows' text with the tags taken out (the
// cursor's cell is one more tag), the cursor's cell and the trailing text.
struct TelaNaPagina {
  std::string texto;
  std::string cursor;
};
std::vector<TelaNaPagina> TelasDoHtml(const std::string& h) {
  std::vector<TelaNaPagina> r;
  std::regex pre("<pre class=\"tela\">([\\s\\S]*?)</pre>");
  std::regex cursor("<span class=\"cursor\">([^<]*)</span>");
  std::regex tag("<[^>]*>");
  for (auto it = std::sregex_iterator(h.begin(), h.end(), pre); it != std::sregex_iterator();
       ++it) {
    std::string corpo = (*it)[1];
    std::smatch c;
    TelaNaPagina t;
    if (std::regex_search(corpo, c, cursor)) t.cursor = c[1];
    t.texto = std::regex_replace(corpo, tag, "");
    r.push_back(t);
  }
  return r;
}

TEST(StatusPagina, MostraATelaDeCadaTerminalComOCursor) {
  struct Caso {
    const char* nome;
    std::vector<std::string> tela;
    int linha, coluna;
    std::string texto;   // the screen's text on the page
    std::string cursor;  // the cursor cell's text
  };
  const Caso casos[] = {
      {"meio da linha", {"Valor : 1.234,50", "Item: 78"}, 2, 7, "Valor : 1.234,50\nItem: 78", "7"},
      // A full row leaves the cursor past its end: one more cell shows it.
      {"apos linha cheia",
       {"Bem vindo \xC3\xA0 Kelvarin", "x"},
       1,
       21,
       "Bem vindo \xC3\xA0 Kelvarin \nx",
       " "},
      // A character of two bytes is one cell.
      {"cursor em acento",
       {"\xC3\xA0"
        "b"},
       1,
       1,
       "\xC3\xA0"
       "b",
       "\xC3\xA0"},
      // Text from the terminal's screen is text, never markup.
      {"marcacao escapada", {"<b>&x"}, 1, 2, "&lt;b&gt;&amp;x", "b"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    StatusServidor s;
    TerminalStatus t;
    t.Endereco = "10.0.0.9";
    t.Tela = c.tela;
    t.CursorLinha = c.linha;
    t.CursorColuna = c.coluna;
    s.Terminais.push_back(t);
    auto telas = TelasDoHtml(StatusHtml(s));
    ASSERT_EQ(telas.size(), 1u);
    EXPECT_EQ(telas[0].texto, c.texto);
    EXPECT_EQ(telas[0].cursor, c.cursor);
    std::string j = StatusJson(s);
    EXPECT_NE(j.find("\"cursor\":{\"linha\":" + std::to_string(c.linha) +
                     ",\"coluna\":" + std::to_string(c.coluna) + "}"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"log\":\"terminal/10.0.0.9/log\""), std::string::npos) << j;
  }
  // A terminal without a display (no protocol) shows an empty screen.
  StatusServidor s;
  s.Terminais.push_back(TerminalStatus{});
  EXPECT_NE(StatusJson(s).find("\"tela\":[],\"cursor\":{\"linha\":0,\"coluna\":0}"),
            std::string::npos);
}

TEST(StatusPagina, PaginaSoAsPrimeirasTelasESemNadaDeFora) {
  StatusServidor s;
  for (int i = 0; i < 500; ++i) {
    TerminalStatus t;
    t.Endereco = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    t.Tela = {std::string(20, 'a'), std::string(20, 'b'), std::string(20, 'c'),
              std::string(20, 'd')};
    t.CursorLinha = 1;
    t.CursorColuna = 1;
    s.Terminais.push_back(t);
  }
  std::string h = StatusHtml(s);
  EXPECT_EQ(TelasDoHtml(h).size(), static_cast<size_t>(kTelasPorPagina));
  EXPECT_NE(h.find("<span id=\"pagina\">1/13</span>"), std::string::npos);
  // Every terminal is in the table and in status.json.
  EXPECT_NE(h.find("Terminais Conectados (500)"), std::string::npos);
  // The page loads nothing from elsewhere, and the script only asks its own
  // origin for status.json.
  for (const char* fora : {"src=", "http://", "https://", "@import", "url("})
    EXPECT_EQ(h.find(fora), std::string::npos) << fora;
  EXPECT_NE(h.find("fetch(\"status.json\"+q"), std::string::npos);
  EXPECT_NE(PoliticaPaginaStatus().find("default-src 'none'"), std::string::npos);
  EXPECT_NE(PoliticaPaginaStatus().find("connect-src 'self'"), std::string::npos);
}

TEST(StatusPagina, LogDeUmTerminal) {
  StatusServidor s;
  TerminalStatus t;
  t.Endereco = "10.0.0.7";
  auto linhas = std::make_shared<LinhasRecentes>();
  linhas->Adicionar("13/12 10:00:00:000 EnviarTexto( 10.0.0.7, \"Ol\xE1\" )");
  linhas->Adicionar("13/12 10:00:00:010 Terminal: 10.0.0.7 - TX -> 3 bytes -> Ol\xE1");
  t.Linhas = linhas;
  s.Terminais.push_back(t);
  TerminalStatus sem;
  sem.Endereco = "10.0.0.8";
  s.Terminais.push_back(sem);

  // The log file's Windows-1252 text arrives as UTF-8.
  EXPECT_EQ(LogTerminal(s, "10.0.0.7"),
            "13/12 10:00:00:000 EnviarTexto( 10.0.0.7, \"Ol\xC3\xA1\" )\n"
            "13/12 10:00:00:010 Terminal: 10.0.0.7 - TX -> 3 bytes -> Ol\xC3\xA1\n");
  EXPECT_EQ(LogTerminal(s, "10.0.0.8"), "");
  EXPECT_EQ(LogTerminal(s, "10.0.0.9"), std::nullopt);

  struct Caminho {
    const char* caminho;
    const char* endereco;  // nullptr: not the route
  };
  for (const Caminho& c :
       {Caminho{"/terminal/10.0.0.7/log", "10.0.0.7"}, Caminho{"/terminal/::1/log", "::1"},
        Caminho{"/terminal//log", nullptr}, Caminho{"/terminal/a/b/log", nullptr},
        Caminho{"/terminal/a/logs", nullptr}, Caminho{"/terminal/log", nullptr},
        Caminho{"/x/10.0.0.7/log", nullptr}}) {
    SCOPED_TRACE(c.caminho);
    std::string e;
    EXPECT_EQ(EnderecoDoCaminhoLog(c.caminho, e), c.endereco != nullptr);
    if (c.endereco) {
      EXPECT_EQ(e, c.endereco);
    }
  }
  EXPECT_EQ(CaminhoLogTerminal("10.0.0.7"), "/terminal/10.0.0.7/log");
}

}  // namespace
}  // namespace zevo
