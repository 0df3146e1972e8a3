#include "app/status_pagina.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace zevo {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t SequenciaUtf8(const std::string& s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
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
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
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

std::string Segundos(double v) {
  if (v < 0) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", std::floor(v));
  return buf;
}

std::string Aspas(const std::string& s) { return "\"" + EscaparJson(s) + "\""; }

const char* EstadoBancoTexto(int c) {
  return c == 1 ? "conectado" : c == 0 ? "desconectado" : "desconhecido";
}

}  // namespace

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
    o << "}";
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
  o << "]}\n";
  return o.str();
}

std::string StatusHtml(const StatusServidor& s, int refresh_s) {
  std::ostringstream o;
  o << "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
    << "<meta http-equiv=\"refresh\" content=\"" << refresh_s << "\">"
    << "<title>ZEvo - Servidor de Microterminais</title><style>"
    << "body{font-family:Tahoma,Arial,sans-serif;font-size:14px;margin:16px;color:#222}"
    << "h1{font-size:20px}h2{font-size:15px;color:#fff;background:#ff8000;padding:3px 6px}"
    << "table{border-collapse:collapse;margin-bottom:12px}"
    << "td,th{border:1px solid #bbb;padding:3px 8px;text-align:left}"
    << "th{background:#eee}pre{background:#f6f6f6;padding:6px;font-size:12px}"
    << ".ok{color:#080}.falha{color:#c00}</style></head><body>\n";
  o << "<h1>ZEvo - Servidor de Microterminais</h1>\n<p>Vers&atilde;o " << EscaparHtml(s.Versao)
    << " &middot; atualizado em <span id=\"gerado\">" << EscaparHtml(s.GeradoEm)
    << "</span> &middot; no ar h&aacute; " << s.SegundosAtivo << " s &middot; "
    << (s.Ativo ? "<span class=\"ok\">escutando porta " + EscaparHtml(s.Porta) + "</span>"
                : std::string("<span class=\"falha\">inativo</span>"))
    << " &middot; modelo " << EscaparHtml(s.Modelo) << "</p>\n";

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
  for (const auto& l : s.Log) o << EscaparHtml(l) << "\n";
  o << "</pre>\n</body></html>\n";
  return o.str();
}

}  // namespace zevo
