/*
 * Renders the status service's outputs from a StatusServidor snapshot: the HTML page, the JSON the
 * page polls, a terminal's log text and the SVG charts of the last hour. Text from outside passes
 * through Utf8Valido before EscaparHtml or EscaparJson, so malformed bytes become a fixed marker.
 * StatusHtml draws the first page of screens and embeds kScript. The script fetches status.json
 * again half a second after each answer and redraws from it, so the JSON must carry every field it
 * reads, the chart markup included. CaminhoLogTerminal and EnderecoDoCaminhoLog are inverses for
 * slash-free addresses.
 */
#include "app/status_pagina.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "util/bytes.h"

namespace zevo {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t SequenciaUtf8(const std::string& s, size_t i) {
  // Precondition: i < s.size(). Bytes are read as unsigned so the range tests work where char is
  // signed.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  // Leads 0x80..0xC1 fall to the else branch, which rejects stray continuation bytes and the
  // overlong two-byte leads 0xC0 and 0xC1. Leads above 0xF4 are rejected too, because they would
  // encode code points past 0x10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is invalid, so the caller replaces only its first
  // byte.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, code points past 0x10FFFF and surrogates.
  // Example: E0 80 80 decodes to 0, which is below 0x800, so the result is 0.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

std::string Numero(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Whole seconds, rounded down; a negative age (no key yet) gives an empty cell.
std::string Segundos(double v) {
  if (v < 0) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", std::floor(v));
  return buf;
}

// A JSON string literal: the repaired, escaped text in double quotes.
std::string Aspas(const std::string& s) { return "\"" + EscaparJson(s) + "\""; }

// 1 and 0 are the known states; any other value, such as the negative one StatusJson writes as
// null, reads as unknown.
const char* EstadoBancoTexto(int c) {
  return c == 1 ? "conectado" : c == 0 ? "desconectado" : "desconhecido";
}

// One terminal's screen: its address (a link to its log lines), the age of
// its last key and its rows, the cursor's cell marked.
std::string TelaHtml(const TerminalStatus& t) {
  // The link drops the path's leading slash, so it resolves relative to the page's address. The
  // script appends the page's query string to these links.
  std::string r = "<div class=\"term\" data-endereco=\"" + EscaparHtml(t.Endereco) +
                  "\"><div class=\"cab\"><a href=\"" +
                  EscaparHtml(CaminhoLogTerminal(t.Endereco).substr(1)) + "\">" +
                  EscaparHtml(t.Endereco) + "</a> <span class=\"idade\">" +
                  (t.SegundosUltimaTecla < 0 ? std::string("sem tecla")
                                             : Segundos(t.SegundosUltimaTecla) + " s") +
                  "</span></div><pre class=\"tela\">";
  for (size_t i = 0; i < t.Tela.size(); ++i) {
    if (i) r += "\n";
    // The cursor's cell, counted in characters (a row is UTF-8).
    std::vector<std::string> chars;
    const std::string linha = Utf8Valido(t.Tela[i]);
    for (size_t k = 0; k < linha.size();) {
      size_t n = SequenciaUtf8(linha, k);
      chars.push_back(linha.substr(k, n));
      k += n;
    }
    // Cursor line and column are 1-based; a column of 0 or less puts the cursor on the first
    // character.
    const bool aqui = static_cast<int>(i) + 1 == t.CursorLinha;
    const size_t col = t.CursorColuna > 0 ? static_cast<size_t>(t.CursorColuna - 1) : 0;
    for (size_t k = 0; k < chars.size(); ++k) {
      if (aqui && k == col)
        r += "<span class=\"cursor\">" + EscaparHtml(chars[k]) + "</span>";
      else
        r += EscaparHtml(chars[k]);
    }
    // When the cursor is past the row's last character, a blank cursor cell is appended at the
    // row's end. Example: row "abc" with CursorColuna 5 gives col 4, beyond the 3 characters.
    if (aqui && col >= chars.size()) r += "<span class=\"cursor\"> </span>";
  }
  return r + "</pre></div>";
}

struct Serie {
  const char* Nome;
  const char* Cor;
  std::vector<double> Valores;  // one per minute, oldest first; < 0: none
};

// Fixed-point text with casas decimals, for SVG coordinates and the scale label.
std::string Fixo(double v, int casas) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", casas, v);
  return buf;
}

// A line chart of the last hour: one point per minute, the newest at the
// right edge, the vertical scale from 0 to the largest value.
std::string Grafico(const char* id, const char* titulo, const std::vector<Serie>& series,
                    const std::string& primeira, const std::string& ultima) {
  // The plot area inside the 360 by 124 box runs from x 44 to 352 and from y 22 (the maximum) to
  // 104 (zero). kPasso spreads kMinutos points over 308 units, about 5.22 per minute.
  constexpr double kEsq = 44, kDir = 352, kTopo = 22, kBase = 104;
  constexpr double kPasso = (kDir - kEsq) / (HistoricoStatus::kMinutos - 1);
  double maximo = 0;
  for (const Serie& s : series)
    for (double v : s.Valores) maximo = std::max(maximo, v);
  // When every value is 0 or negative, escala is 1, so the division below is defined and the
  // points lie on the axis.
  const double escala = maximo > 0 ? maximo : 1;
  std::string r =
      std::string("<svg id=\"") + id +
      "\" width=\"360\" height=\"124\" "
      "viewBox=\"0 0 360 124\" role=\"img\"><title>" +
      titulo + "</title><text x=\"4\" y=\"14\" font-size=\"12\">" + titulo + "</text><line x1=\"" +
      Fixo(kEsq, 0) + "\" y1=\"" + Fixo(kBase, 0) + "\" x2=\"" + Fixo(kDir, 0) + "\" y2=\"" +
      Fixo(kBase, 0) + "\" stroke=\"#999\"/><text x=\"4\" y=\"" + Fixo(kTopo + 8, 0) +
      "\" font-size=\"10\">" + Fixo(maximo, maximo < 10 ? 1 : 0) + "</text><text x=\"4\" y=\"" +
      Fixo(kBase, 0) + "\" font-size=\"10\">0</text><text x=\"" + Fixo(kEsq, 0) +
      "\" y=\"120\" font-size=\"10\">" + EscaparHtml(primeira) + "</text><text x=\"" +
      Fixo(kDir, 0) + "\" y=\"120\" font-size=\"10\" text-anchor=\"end\">" + EscaparHtml(ultima) +
      "</text>";
  for (const Serie& s : series) {
    if (s.Valores.empty()) continue;
    const size_t n = s.Valores.size();
    std::string pontos;
    for (size_t i = 0; i < n; ++i) {
      // Points are right-aligned: the last value sits at kDir and earlier ones step left, so a
      // history shorter than an hour fills only the right part. Example: with n = 3, the first
      // point lands at 352 - 2 × 5.22 ≈ 341.6.
      const double x = kDir - static_cast<double>(n - 1 - i) * kPasso;
      // A negative value, such as a percentile for a minute without echoes, is drawn at 0.
      // Example: with maximo 20, v = 10 gives y = 104 - 10/20 × 82 = 63.
      const double v = s.Valores[i] < 0 ? 0 : s.Valores[i];
      const double y = kBase - v / escala * (kBase - kTopo);
      if (i) pontos += " ";
      pontos += Fixo(x, 1) + "," + Fixo(y, 1);
    }
    r += std::string("<polyline class=\"serie\" data-serie=\"") + s.Nome +
         "\" fill=\"none\" stroke=\"" + s.Cor + "\" stroke-width=\"1.5\" points=\"" + pontos +
         "\"/>";
  }
  // Only charts with more than one series get a legend: names in their series' colors, 30 units
  // apart starting at x = 200.
  if (series.size() > 1) {
    double x = 200;
    for (const Serie& s : series) {
      r += "<text x=\"" + Fixo(x, 0) + "\" y=\"14\" font-size=\"10\" fill=\"" + s.Cor + "\">" +
           s.Nome + "</text>";
      x += 30;
    }
  }
  // The placeholder checks only the first series; GraficosSvg gives every series of a chart the
  // same length.
  if (series.empty() || series.front().Valores.empty())
    r += "<text x=\"120\" y=\"66\" font-size=\"11\" fill=\"#888\">sem dados ainda</text>";
  return r + "</svg>";
}

// The script writes its page size as the literal "40" between its raw strings. This assertion ties
// that literal to kTelasPorPagina, which also limits the screens StatusHtml draws on the server.
static_assert(kTelasPorPagina == 40, "the script below pages by 40");

// The page's own script: redraws screens, table, charts and log from
// status.json. Texts from outside go in as text nodes, never as markup.
constexpr const char* kScript = R"JS(
(function(){
"use strict";
var POR=)JS"
                                "40"
                                R"JS(, pagina=0, ociosos=false, ultimo=null, graficos=null;
var q=location.search;
function $(i){return document.getElementById(i);}
function el(t,c,x){var e=document.createElement(t);if(c)e.className=c;
  if(x!==undefined&&x!==null)e.textContent=x;return e;}
function ocioso(t){return t.segundos_ultima_tecla===null||t.segundos_ultima_tecla>300;}
function idade(t){return t.segundos_ultima_tecla===null?"sem tecla":
  Math.floor(t.segundos_ultima_tecla)+" s";}
function tela(t){
  var pre=el("pre","tela");
  for(var r=0;r<t.tela.length;r++){
    if(r)pre.appendChild(document.createTextNode("\n"));
    var cs=Array.from(t.tela[r]);
    if(r+1!==t.cursor.linha){pre.appendChild(document.createTextNode(t.tela[r]));continue;}
    var c=t.cursor.coluna-1;
    pre.appendChild(document.createTextNode(cs.slice(0,c).join("")));
    pre.appendChild(el("span","cursor",c<cs.length?cs[c]:" "));
    pre.appendChild(document.createTextNode(cs.slice(c+1).join("")));
  }
  return pre;
}
// One box per address, kept from poll to poll: only what changed is
// redrawn, so a link keeps its focus and a click on it is not lost.
var caixas={};
function caixa(t){
  var k=caixas[t.endereco];
  if(!k){
    var d=el("div","term");d.setAttribute("data-endereco",t.endereco);
    var cab=el("div","cab"),a=el("a",null,t.endereco);a.href=t.log+q;
    cab.appendChild(a);cab.appendChild(document.createTextNode(" "));
    var i=el("span","idade");cab.appendChild(i);d.appendChild(cab);
    k=caixas[t.endereco]={d:d,idade:i,pre:null,chave:null};
  }
  var id=idade(t);if(k.idade.textContent!==id)k.idade.textContent=id;
  var chave=JSON.stringify([t.tela,t.cursor]);
  if(chave!==k.chave){
    var p=tela(t);if(k.pre)k.d.replaceChild(p,k.pre);else k.d.appendChild(p);
    k.pre=p;k.chave=chave;
  }
  return k.d;
}
function celula(tr,c,x){var td=el("td",c,x);tr.appendChild(td);}
function desenhar(){
  var s=ultimo;if(!s)return;
  var ts=ociosos?s.terminais.filter(function(t){return !ocioso(t);}):s.terminais;
  var paginas=Math.max(1,Math.ceil(ts.length/POR));
  if(pagina>=paginas)pagina=paginas-1;
  $("pagina").textContent=(pagina+1)+"/"+paginas;
  $("n-telas").textContent=ts.length;
  var vivos={};s.terminais.forEach(function(t){vivos[t.endereco]=1;});
  for(var e in caixas)if(!vivos[e])delete caixas[e];
  var box=$("telas"),ds=ts.slice(pagina*POR,pagina*POR+POR).map(caixa);
  // Moving a node out and back would take its focus: touch the list only
  // when the boxes shown or their order changed.
  var igual=box.children.length===ds.length;
  for(var n=0;igual&&n<ds.length;n++)igual=box.children[n]===ds[n];
  if(!igual)box.replaceChildren.apply(box,ds);
}
function mostrar(s){
  ultimo=s;
  $("gerado").textContent=s.gerado_em;$("ativo-ha").textContent=s.segundos_ativo;
  desenhar();
  var tb=$("terminais"),f=document.createDocumentFragment();
  f.appendChild(tb.rows[0]);
  s.terminais.forEach(function(t){var tr=el("tr");
    celula(tr,"endereco",t.endereco);celula(tr,null,t.modelo);
    celula(tr,"etapa",t.estado+(t.etapa?" - "+t.etapa:""));
    celula(tr,"operador",t.operador?String(t.operador):"");
    celula(tr,"comanda",t.comanda?String(t.comanda):"");
    celula(tr,null,t.segundos_ultima_tecla===null?"":String(Math.floor(t.segundos_ultima_tecla)));
    f.appendChild(tr);});
  tb.replaceChildren(f);
  if(s.graficos!==graficos){graficos=s.graficos;$("graficos").innerHTML=graficos;}
  var lt=s.log.join("\n")+(s.log.length?"\n":"");
  if($("log").textContent!==lt)$("log").textContent=lt;
}
function puxar(){
  if(document.hidden){setTimeout(puxar,1000);return;}
  fetch("status.json"+q,{cache:"no-store"}).then(function(r){
    if(!r.ok)throw new Error(r.status);return r.json();}).then(mostrar)
    .catch(function(){}).then(function(){setTimeout(puxar,500);});
}
$("anterior").onclick=function(){if(pagina>0){pagina--;desenhar();}};
$("proxima").onclick=function(){pagina++;desenhar();};
$("ociosos").onchange=function(e){ociosos=e.target.checked;pagina=0;desenhar();};
if(q)Array.prototype.forEach.call(document.querySelectorAll(".term a"),
  function(a){a.href=a.getAttribute("href")+q;});
puxar();
})();
)JS";

}  // namespace

// Valid sequences are copied whole. A byte that starts none is replaced by the three-byte marker
// and skipped alone, so decoding resumes at the next byte. Example: the bytes a, 0xFF, b keep a
// and b with the marker between them.
std::string Utf8Valido(const std::string& texto) {
  std::string r;
  r.reserve(texto.size());
  for (size_t i = 0; i < texto.size();) {
    size_t n = SequenciaUtf8(texto, i);
    if (n == 0) {
      r += "\xEF\xBF\xBD";
      ++i;
    } else {
      r.append(texto, i, n);
      i += n;
    }
  }
  return r;
}

// The text is repaired first, so bytes from 0x80 up are whole UTF-8 sequences that pass unescaped;
// only ASCII needs handling.
std::string EscaparJson(const std::string& texto) {
  std::string s = Utf8Valido(texto);
  std::string r;
  r.reserve(s.size() + 8);
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        r += "\\\"";
        break;
      case '\\':
        r += "\\\\";
        break;
      case '\n':
        r += "\\n";
        break;
      case '\r':
        r += "\\r";
        break;
      case '\t':
        r += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          r += buf;
        } else {
          r += static_cast<char>(c);
        }
    }
  }
  return r;
}

std::string EscaparHtml(const std::string& texto) {
  std::string s = Utf8Valido(texto);
  std::string r;
  r.reserve(s.size() + 8);
  // The five characters special in HTML text and quoted attributes are all escaped, so the result
  // fits either place.
  for (unsigned char c : s) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&quot;";
        break;
      case '\'':
        r += "&#39;";
        break;
      // Example: byte 0x1B shows as "[27]", in decimal; tab passes through unchanged.
      default:
        // Control bytes other than tab are shown by name or number.
        if (c == '\r')
          r += "[CR]";
        else if (c == '\n')
          r += "[LF]";
        else if ((c < 0x20 && c != '\t') || c == 0x7F)
          r += "[" + std::to_string(c) + "]";
        else
          r += static_cast<char>(c);
    }
  }
  return r;
}

// The field names and shapes here are what kScript reads (terminais, tela, cursor, log, graficos,
// gerado_em, segundos_ativo), so renaming one breaks the live page. A negative key age, a negative
// database state and a negative echo percentile are all written as null.
std::string StatusJson(const StatusServidor& s) {
  std::ostringstream o;
  o << "{\"versao\":" << Aspas(s.Versao) << ",\"gerado_em\":" << Aspas(s.GeradoEm)
    << ",\"segundos_ativo\":" << s.SegundosAtivo << ",\"ativo\":" << (s.Ativo ? "true" : "false")
    << ",\"porta\":" << Aspas(s.Porta) << ",\"modelo\":" << Aspas(s.Modelo) << ",\"terminais\":[";
  for (size_t i = 0; i < s.Terminais.size(); ++i) {
    const auto& t = s.Terminais[i];
    if (i) o << ",";
    o << "{\"endereco\":" << Aspas(t.Endereco) << ",\"modelo\":" << Aspas(t.Modelo)
      << ",\"estado\":" << Aspas(t.Estado) << ",\"etapa\":" << Aspas(t.Etapa)
      << ",\"operador\":" << t.Operador << ",\"comanda\":" << t.Comanda
      << ",\"segundos_ultima_tecla\":";
    if (t.SegundosUltimaTecla < 0)
      o << "null";
    else
      o << Numero(t.SegundosUltimaTecla);
    o << ",\"tela\":[";
    for (size_t r = 0; r < t.Tela.size(); ++r) o << (r ? "," : "") << Aspas(t.Tela[r]);
    // The log path without its leading slash; the script uses it as a link relative to the page.
    o << "],\"cursor\":{\"linha\":" << t.CursorLinha << ",\"coluna\":" << t.CursorColuna
      << "},\"log\":" << Aspas(CaminhoLogTerminal(t.Endereco).substr(1)) << "}";
  }
  o << "],\"banco\":{\"conectado\":";
  if (s.Banco.Conectado < 0)
    o << "null";
  else
    o << (s.Banco.Conectado ? "true" : "false");
  o << ",\"ultimo_erro\":" << Aspas(s.Banco.UltimoErro)
    << ",\"ultimo_erro_em\":" << Aspas(s.Banco.UltimoErroEm)
    << ",\"ultima_reconexao\":" << Aspas(s.Banco.UltimaReconexao) << ",\"erros\":" << s.Banco.Erros
    << ",\"reconexoes\":" << s.Banco.Reconexoes << "},\"hoje\":{\"comandas\":" << s.ComandasHoje
    << ",\"itens\":" << s.ItensHoje << "},\"log\":[";
  for (size_t i = 0; i < s.Log.size(); ++i) o << (i ? "," : "") << Aspas(s.Log[i]);
  o << "],\"historico\":[";
  auto ms = [](double v) { return v < 0 ? std::string("null") : Numero(v); };
  for (size_t i = 0; i < s.Historico.size(); ++i) {
    const MinutoStatus& m = s.Historico[i];
    o << (i ? "," : "") << "{\"hora\":" << Aspas(m.Hora) << ",\"itens\":" << m.Itens
      << ",\"terminais\":" << m.Terminais << ",\"ecos\":" << m.Ecos
      << ",\"eco_p50_ms\":" << ms(m.EcoP50Ms) << ",\"eco_p99_ms\":" << ms(m.EcoP99Ms)
      << ",\"erros_banco\":" << m.ErrosBanco << "}";
  }
  // The charts travel as one pre-rendered SVG string; the script replaces its chart area only when
  // this string differs from the last one it applied.
  o << "],\"graficos\":" << Aspas(GraficosSvg(s.Historico)) << "}\n";
  return o.str();
}

// Without script, the noscript meta refresh reloads the page every refresh_s seconds. With script,
// kScript redraws the page in place from status.json.
std::string StatusHtml(const StatusServidor& s, int refresh_s) {
  std::ostringstream o;
  o << "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
    << "<noscript><meta http-equiv=\"refresh\" content=\"" << refresh_s << "\"></noscript>"
    << "<title>ZEvo - Servidor de Microterminais</title><style>"
    << "body{font-family:Tahoma,Arial,sans-serif;font-size:14px;margin:16px;color:#222}"
    << "h1{font-size:20px}h2{font-size:15px;color:#fff;background:#ff8000;padding:3px 6px}"
    << "table{border-collapse:collapse;margin-bottom:12px}"
    << "td,th{border:1px solid #bbb;padding:3px 8px;text-align:left}"
    << "th{background:#eee}pre{background:#f6f6f6;padding:6px;font-size:12px}"
    << ".ok{color:#080}.falha{color:#c00}"
    << "#telas{display:flex;flex-wrap:wrap;gap:8px}"
    << ".term{border:1px solid #bbb;padding:4px;background:#fafafa}"
    << ".term .cab{font-size:12px;margin-bottom:2px}.term .idade{color:#666}"
    << "pre.tela{font-family:monospace;font-size:13px;line-height:1.2;margin:0;padding:3px;"
    << "background:#1d2b1d;color:#b8f5b8}"
    << "pre.tela .cursor{background:#b8f5b8;color:#1d2b1d}"
    << "#paginas{margin:6px 0}#graficos svg{margin:0 8px 8px 0;background:#fff;"
    << "border:1px solid #ddd}</style></head><body>\n";
  o << "<h1>ZEvo - Servidor de Microterminais</h1>\n<p>Vers&atilde;o " << EscaparHtml(s.Versao)
    << " &middot; atualizado em <span id=\"gerado\">" << EscaparHtml(s.GeradoEm)
    << "</span> &middot; no ar h&aacute; <span id=\"ativo-ha\">" << s.SegundosAtivo
    << "</span> s &middot; "
    << (s.Ativo ? "<span class=\"ok\">escutando porta " + EscaparHtml(s.Porta) + "</span>"
                : std::string("<span class=\"falha\">inativo</span>"))
    << " &middot; modelo " << EscaparHtml(s.Modelo) << "</p>\n";

  // The page count is terminals over kTelasPorPagina rounded up, and at least 1. Example: 41
  // terminals give (41 + 39) / 40 = 2.
  o << "<h2>Telas dos Terminais (<span id=\"n-telas\">" << s.Terminais.size()
    << "</span>)</h2>\n<div id=\"paginas\"><button id=\"anterior\" type=\"button\">&lt;</button> "
    << "<span id=\"pagina\">1/"
    << (s.Terminais.empty() ? 1 : (s.Terminais.size() + kTelasPorPagina - 1) / kTelasPorPagina)
    << "</span> <button id=\"proxima\" type=\"button\">&gt;</button> <label><input "
    << "id=\"ociosos\" type=\"checkbox\"> ocultar ociosos (5 min sem tecla)</label></div>\n"
    << "<div id=\"telas\">";
  // Only the first page of screens is drawn here; the script takes over paging and filtering.
  for (size_t i = 0; i < s.Terminais.size() && i < static_cast<size_t>(kTelasPorPagina); ++i)
    o << TelaHtml(s.Terminais[i]);
  o << "</div>\n";

  o << "<h2>Terminais Conectados (" << s.Terminais.size() << ")</h2>\n"
    << "<table id=\"terminais\"><tr><th>Endere&ccedil;o</th><th>Modelo</th><th>Etapa</th>"
    << "<th>Operador</th><th>Comanda</th><th>&Uacute;ltima tecla (s)</th></tr>\n";
  for (const auto& t : s.Terminais) {
    o << "<tr><td class=\"endereco\">" << EscaparHtml(t.Endereco) << "</td><td>"
      << EscaparHtml(t.Modelo) << "</td><td class=\"etapa\">" << EscaparHtml(t.Estado)
      << (t.Etapa.empty() ? "" : " - " + EscaparHtml(t.Etapa)) << "</td><td class=\"operador\">"
      << (t.Operador ? std::to_string(t.Operador) : "") << "</td><td class=\"comanda\">"
      << (t.Comanda ? std::to_string(t.Comanda) : "") << "</td><td>"
      << Segundos(t.SegundosUltimaTecla) << "</td></tr>\n";
  }
  o << "</table>\n";

  // The same GraficosSvg markup the JSON carries, so the page shows charts before any poll.
  o << "<h2>&Uacute;ltima Hora</h2>\n<div id=\"graficos\">" << GraficosSvg(s.Historico)
    << "</div>\n";

  // Only state 1 gets the ok class; disconnected and unknown both get falha.
  o << "<h2>Banco de Dados</h2>\n<table id=\"banco\"><tr><th>Estado</th><td class=\""
    << (s.Banco.Conectado == 1 ? "ok" : "falha") << "\">" << EstadoBancoTexto(s.Banco.Conectado)
    << "</td></tr><tr><th>&Uacute;ltimo erro</th><td>" << EscaparHtml(s.Banco.UltimoErro)
    << (s.Banco.UltimoErroEm.empty() ? "" : " (" + EscaparHtml(s.Banco.UltimoErroEm) + ")")
    << "</td></tr><tr><th>&Uacute;ltima reconex&atilde;o</th><td>"
    << EscaparHtml(s.Banco.UltimaReconexao)
    << "</td></tr><tr><th>Erros / reconex&otilde;es</th><td>" << s.Banco.Erros << " / "
    << s.Banco.Reconexoes << "</td></tr></table>\n";

  o << "<h2>Hoje</h2>\n<table id=\"hoje\"><tr><th>Comandas</th><td>" << s.ComandasHoje
    << "</td></tr><tr><th>Itens gravados</th><td>" << s.ItensHoje << "</td></tr></table>\n";

  o << "<h2>Log de Comunica&ccedil;&atilde;o</h2>\n<pre id=\"log\">";
  // Each log line is escaped on its own and ended with a line feed, the same text the script later
  // puts in the block.
  for (const auto& l : s.Log) o << EscaparHtml(l) << "\n";
  o << "</pre>\n<script>" << kScript << "</script>\n</body></html>\n";
  return o.str();
}

// A Content-Security-Policy value. By default nothing is allowed except inline style and inline
// script, and connections go only to the page's own origin, where the script fetches status.json.
std::string PoliticaPaginaStatus() {
  return "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
         "connect-src 'self'";
}

// Builds one value list per chart, oldest minute first, and labels each chart's ends with the
// first and last minute's Hora. The echo chart has two series; their -1 values stay negative, and
// Grafico draws them at 0.
std::string GraficosSvg(const std::vector<MinutoStatus>& minutos) {
  std::vector<double> itens, terminais, p50, p99, erros;
  for (const MinutoStatus& m : minutos) {
    itens.push_back(static_cast<double>(m.Itens));
    terminais.push_back(m.Terminais);
    p50.push_back(m.EcoP50Ms);
    p99.push_back(m.EcoP99Ms);
    erros.push_back(static_cast<double>(m.ErrosBanco));
  }
  std::string primeira = minutos.empty() ? "" : minutos.front().Hora;
  std::string ultima = minutos.empty() ? "" : minutos.back().Hora;
  return Grafico("grafico-itens", "Itens gravados por minuto", {{"itens", "#ff8000", itens}},
                 primeira, ultima) +
         Grafico("grafico-terminais", "Terminais conectados", {{"terminais", "#2060c0", terminais}},
                 primeira, ultima) +
         Grafico("grafico-eco", "Eco por minuto (ms): p50 e p99",
                 {{"p50", "#208020", p50}, {"p99", "#c02020", p99}}, primeira, ultima) +
         Grafico("grafico-erros", "Erros do banco por minuto", {{"erros", "#c00000", erros}},
                 primeira, ultima);
}

// The address is inserted unescaped; EnderecoDoCaminhoLog reverses this only for addresses without
// a slash.
std::string CaminhoLogTerminal(const std::string& endereco) {
  return "/terminal/" + endereco + "/log";
}

bool EnderecoDoCaminhoLog(const std::string& caminho, std::string& endereco) {
  const std::string inicio = "/terminal/", fim = "/log";
  // The path must be strictly longer than its two fixed parts, so an empty address is refused:
  // "/terminal//log" has 14 characters, exactly 10 + 4. "/terminal/abc/log" yields "abc".
  if (caminho.size() <= inicio.size() + fim.size() || caminho.compare(0, inicio.size(), inicio) ||
      caminho.compare(caminho.size() - fim.size(), fim.size(), fim))
    return false;
  std::string e = caminho.substr(inicio.size(), caminho.size() - inicio.size() - fim.size());
  // An address holding a slash is refused, which keeps the round trip with CaminhoLogTerminal
  // exact.
  if (e.find('/') != std::string::npos) return false;
  endereco = std::move(e);
  return true;
}

// nullopt means no terminal in the snapshot has this address; a terminal without a line buffer
// gives an empty string. Each stored line goes through FromWin1252 and then Utf8Valido, and ends
// with a line feed.
std::optional<std::string> LogTerminal(const StatusServidor& s, const std::string& endereco) {
  for (const TerminalStatus& t : s.Terminais) {
    if (t.Endereco != endereco) continue;
    std::string r;
    if (t.Linhas)
      for (const Bytes& l : t.Linhas->Linhas()) r += Utf8Valido(FromWin1252(l)) + "\n";
    return r;
  }
  return std::nullopt;
}

}  // namespace zevo
