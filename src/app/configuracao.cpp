/*
 * Reads the Micro section of the settings file into a ConfiguracaoMicro, recording each bad value
 * as a message in Problemas instead of failing. LerConfiguracaoMicro opens the file and passes one
 * Leitor through LerJanela, the ranged integers, LerPermitidos and LerStatus in turn, then applies
 * the Portas section; each step fills its own fields and reports through that same Leitor. The
 * list and Erro functions supply the option texts and checks that LerJanela applies. An exception
 * anywhere during reading replaces the whole result with defaults and a single problem under an
 * empty key.
 */
#include "app/configuracao.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "devices/serial_port.h"
#include "net/tcp_server.h"
#include "scales/bal_modelo.h"
#include "scales/bal_terminal.h"
#include "shop/pesagem_mesa.h"
#include "util/ini_file.h"
#include "util/number_format.h"
#include "util/riru_util.h"

namespace zevo {
namespace {

const char kSecao[] = "Micro";

// Returns the index of texto in lista, or -1 when it is absent; with duplicates the first match
// wins. Example: Posicao(ListaEchoTexto(), "mdeNone") gives 1.
int Posicao(const std::vector<std::string>& lista, const std::string& texto) {
  auto it = std::find(lista.begin(), lista.end(), texto);
  return it == lista.end() ? -1 : static_cast<int>(it - lista.begin());
}

// Reads keys of the Micro section only and appends every problem to the ConfiguracaoMicro it holds
// by reference, so both ini and c must outlive it.
class Leitor {
 public:
  Leitor(const TIniFile& ini, ConfiguracaoMicro& c) : ini_(ini), c_(c) {}

  bool Existe(const char* chave) const { return ini_.ValueExists(kSecao, chave); }
  std::string Texto(const char* chave, const std::string& def = "") const {
    return ini_.ReadString(kSecao, chave, def);
  }
  void Problema(const std::string& chave, const std::string& texto) {
    c_.Problemas.push_back({chave, texto});
  }

  // The key's value when it is an integer in [min, max]; def otherwise, with
  // the one message of that key.
  int64_t Inteiro(const char* chave, int64_t min, int64_t max, int64_t def) {
    // A missing key is not a problem and gives def. A present value that fails to parse or falls
    // outside the range is reported with the range in the message. Example: KeepAliveSondas=50
    // against 1 to 20 gives 3.
    if (!Existe(chave)) return def;
    std::string texto = Texto(chave);
    int64_t v = 0;
    if (TryStrToInt(texto, v) && v >= min && v <= max) return v;
    Problema(chave, std::string(chave) + " inválido: '" + texto + "' (use " + std::to_string(min) +
                        " a " + std::to_string(max) + "); usando " + std::to_string(def));
    return def;
  }

 private:
  const TIniFile& ini_;
  ConfiguracaoMicro& c_;
};

// Bad model, echo, port and time texts are still stored; an unknown model or echo gets index -1.
// The Erro checks also run when a key is absent, on whatever default the field holds, so a missing
// Modelo is still reported.
void LerJanela(Leitor& l, ConfiguracaoMicro& c) {
  CamposConfiguracao& f = c.Campos;
  if (l.Existe("Modelo")) {
    c.ModeloTexto = l.Texto("Modelo");
    f.cbModelo = Posicao(ListaModelosTexto(), c.ModeloTexto);
  }
  if (std::string e = ErroModelo(c.ModeloTexto); !e.empty()) l.Problema("Modelo", e);
  if (l.Existe("Porta")) f.edPorta = l.Texto("Porta");
  if (std::string e = ErroPorta(f.edPorta); !e.empty()) l.Problema("Porta", e);
  if (l.Existe("Echo")) {
    std::string texto = l.Texto("Echo");
    f.cbEchoMode = Posicao(ListaEchoTexto(), texto);
    if (f.cbEchoMode < 0) l.Problema("Echo", "Echo inválido: '" + texto + "'");
  }
  if (l.Existe("Time")) f.edTimeout = l.Texto("Time");
  if (std::string e = ErroTime(f.edTimeout); !e.empty()) l.Problema("Time", e);
  // Only "1" chooses "Mesa"; a missing key chooses "Pré-Venda".
  f.GravaMesa = l.Existe("Grava") && l.Texto("Grava") == "1";
  // The scale keys are read even when absent, as empty texts, so ErroPesagem and ErroPesoMaximo
  // always judge some value.
  f.BalancaModelo = l.Texto("BalancaModelo");
  f.BalancaSerial = l.Texto("BalancaSerial");
  f.BalancaPesoMaximo = l.Texto("BalancaPesoMaximo");
  if (std::string e = ErroPesagem(f.BalancaModelo, f.BalancaSerial); !e.empty())
    l.Problema("BalancaModelo", e);
  if (std::string e = ErroPesoMaximo(f.BalancaPesoMaximo); !e.empty())
    l.Problema("BalancaPesoMaximo", e);
}

// Splits Permitidos on commas, semicolons, spaces and tabs. Each item is tried on a scratch
// TRIRuListaEnderecos, and only the accepted items are kept, joined by commas. The error texts of
// rejected items are gathered into one problem.
void LerPermitidos(Leitor& l, LimitesConexao& lim) {
  std::string lista = l.Texto("Permitidos");
  // Each item on its own, so one typing error leaves the others in force.
  TRIRuListaEnderecos teste;
  std::string item, erros;
  size_t ruins = 0, itens = 0;
  // The loop runs one step past the end with a virtual comma, so the last item is flushed. Runs of
  // separators give empty items, which are skipped and not counted.
  for (size_t i = 0; i <= lista.size(); ++i) {
    char ch = i < lista.size() ? lista[i] : ',';
    if (ch != ',' && ch != ';' && ch != ' ' && ch != '\t') {
      item += ch;
      continue;
    }
    if (item.empty()) continue;
    ++itens;
    try {
      teste.Definir(item);
      lim.Permitidos += (lim.Permitidos.empty() ? "" : ",") + item;
    } catch (const std::exception& e) {
      ++ruins;
      erros += (erros.empty() ? "" : "; ") + std::string(e.what());
    }
    item.clear();
  }
  // When every item failed, Permitidos stays empty; this extra note warns that an empty list
  // admits everyone.
  if (itens > 0 && ruins == itens)
    erros += "; Permitidos sem nenhum endereço válido: qualquer endereço pode conectar";
  if (!erros.empty()) l.Problema("Permitidos", erros);
}

// Status defaults to kStatusPadrao; an explicitly empty Status skips every check. A non-loopback
// host without StatusToken is reported, but the parsed address is kept.
void LerStatus(Leitor& l, ConfiguracaoMicro& c) {
  c.Status = l.Texto("Status", kStatusPadrao);
  c.StatusToken = l.Texto("StatusToken");
  if (c.Status.empty()) return;
  std::string erro;
  if (!LerEnderecoStatus(c.Status, c.StatusEndereco, erro)) {
    l.Problema("Status", erro);
  } else if (!EnderecoLoopback(c.StatusEndereco.Host) && c.StatusToken.empty()) {
    l.Problema("Status",
               "Página de status em " + c.StatusEndereco.Host + " exige StatusToken em [Micro]");
  }
}

}  // namespace

const std::vector<std::string>& ListaModelosTexto() {
  static const std::vector<std::string> l{"mtrNenhum", "mtrVT100", "mtrSTX/ETX", "mtrPMTG",
                                          "mtrSB100"};
  return l;
}

const std::vector<std::string>& ListaEchoTexto() {
  static const std::vector<std::string> l{"mdeNormal", "mdeNone", "mdePassword"};
  return l;
}

// Built once: the kBalancaDesligada entry first, then each table model except balNenhum and
// balGenerica. When two models share a text, the model name is appended to the shown text. The
// stored value is that text only when ModeloPorNome maps it back to this same model; otherwise it
// is the enumeration name, so PosicaoBalanca can find each entry again.
const std::vector<OpcaoBalanca>& ListaBalancas() {
  static const std::vector<OpcaoBalanca> l = [] {
    std::vector<OpcaoBalanca> r{{kBalancaDesligada, "", ""}};
    const auto& tabela = TabelaModelos();
    auto generico = [](TRIRuBALModelo m) {
      return m == TRIRuBALModelo::balNenhum || m == TRIRuBALModelo::balGenerica;
    };
    for (const auto& info : tabela) {
      if (generico(info.Modelo)) continue;
      const std::string texto = info.Texto;
      const bool repetido = std::count_if(tabela.begin(), tabela.end(), [&](const auto& o) {
                              return !generico(o.Modelo) && texto == o.Texto;
                            }) > 1;
      // The model text is stored where it gives this model back; where it
      // gives the first model of that text, the enumeration name is.
      TRIRuBALModelo m = TRIRuBALModelo::balNenhum;
      const bool proprio = ModeloPorNome(texto, m) && m == info.Modelo;
      // A reason the model cannot work through the terminal's serial port takes precedence over a
      // mere reservation.
      std::string aviso = MotivoInviavelPeloTerminal(info.Modelo);
      if (!aviso.empty())
        aviso = "Não funciona pela serial do terminal: " + aviso;
      else
        aviso = RessalvaPeloTerminal(info.Modelo);
      r.push_back({repetido ? texto + " (" + info.Nome + ")" : texto,
                   proprio ? texto : std::string(info.Nome), aviso});
    }
    return r;
  }();
  return l;
}

// Returns 0 for blank text (the off entry). Otherwise it returns the index of the entry whose
// stored value maps to the same model as texto. It gives -1 for an unknown name or a model without
// an entry, such as balGenerica. The search starts at 1 to skip the off entry.
int PosicaoBalanca(const std::string& texto) {
  if (Trim(texto).empty()) return 0;
  TRIRuBALModelo m = TRIRuBALModelo::balNenhum;
  if (!ModeloPorNome(texto, m)) return -1;
  const auto& lista = ListaBalancas();
  for (size_t i = 1; i < lista.size(); ++i) {
    TRIRuBALModelo item = TRIRuBALModelo::balNenhum;
    if (ModeloPorNome(lista[i].Valor, item) && item == m) return static_cast<int>(i);
  }
  return -1;
}

std::string ErroModelo(const std::string& texto) {
  // Position 0 (mtrNenhum) is a list entry, but no server runs with it; the
  // message is the terminal server's own, which "Ativar" shows for both.
  return Posicao(ListaModelosTexto(), texto) > 0 ? "" : "Modelo ainda não foi definido";
}

// Only 1 to 65535 passes; 0 and 65536 both fail.
std::string ErroPorta(const std::string& texto) {
  int64_t n = 0;
  if (TryStrToInt(texto, n) && n >= 1 && n <= 65535) return "";
  return "Porta inválida: '" + texto + "' (use 1 a 65535)";
}

// Checks only that the value fits a 32-bit int; zero and negative times pass here.
std::string ErroTime(const std::string& texto) {
  int64_t n = 0;
  if (TryStrToInt(texto, n) && n >= INT32_MIN && n <= INT32_MAX) return "";
  return "'" + texto + "' não é um valor inteiro válido";
}

bool ConfiguracaoMicro::ComProblema(const std::string& chave) const {
  return std::any_of(Problemas.begin(), Problemas.end(),
                     [&](const ProblemaConfiguracao& p) { return p.Chave == chave; });
}

// Joins with semicolons the problems of every key except Modelo, Porta and Time, so Echo, scale,
// limit and Status problems are included.
std::string ConfiguracaoMicro::AvisosForaDaJanela() const {
  std::string r;
  for (const auto& p : Problemas) {
    if (p.Chave == "Modelo" || p.Chave == "Porta" || p.Chave == "Time") continue;
    r += (r.empty() ? "" : "; ") + p.Texto;
  }
  return r;
}

ConfiguracaoMicro LerConfiguracaoMicro(const std::string& arquivo) {
  ConfiguracaoMicro c;
  c.Arquivo = arquivo;
  std::error_code ec;
  c.Existe = std::filesystem::exists(arquivo, ec);
  try {
    TIniFile ini(arquivo, false);
    Leitor l(ini, c);
    LerJanela(l, c);
    c.TempoTrava = static_cast<int>(l.Inteiro("TempoTrava", 1, 3600, kTempoTravaPadrao));
    c.ConexoesBanco = static_cast<int>(l.Inteiro("ConexoesBanco", 1, 16, kConexoesBancoPadrao));
    // Megabytes become bytes by shifting left 20: the default 10 gives 10485760. The cast to
    // uint64_t comes before the shift, so the 1024 maximum gives 2^30 without overflow.
    c.Rotacao.TamanhoBytes = static_cast<uint64_t>(l.Inteiro("LogTamanhoMB", 1, 1024, 10)) << 20;
    c.Rotacao.Arquivos = static_cast<int>(l.Inteiro("LogArquivos", 0, 100, 5));
    c.Limites.MaxConexoes = static_cast<int>(l.Inteiro("MaxConexoes", 1, 100000, 1000));
    c.Limites.KeepAliveOcioso = static_cast<int>(l.Inteiro("KeepAliveOcioso", 1, 7200, 20));
    c.Limites.KeepAliveIntervalo = static_cast<int>(l.Inteiro("KeepAliveIntervalo", 1, 600, 5));
    c.Limites.KeepAliveSondas = static_cast<int>(l.Inteiro("KeepAliveSondas", 1, 20, 3));
    LerPermitidos(l, c.Limites);
    LerStatus(l, c);
    // Only 1 enables it; 0 and any out-of-range value, which is also reported, give false.
    c.AvisoReconexao = l.Inteiro("AvisoReconexao", 0, 1, 0) == 1;
    // The COMn names of the scales and ports, for every port opened later.
    for (const std::string& e : AplicarSecaoPortas(ini, "Portas")) l.Problema("Portas", e);
  } catch (const std::exception& e) {
    // A fresh default configuration replaces the partly filled one, so problems collected so far
    // are dropped. Only the file name, its existence and this one message remain.
    ConfiguracaoMicro padrao;
    padrao.Arquivo = arquivo;
    padrao.Existe = c.Existe;
    padrao.Problemas.push_back({"", std::string("Erro ao ler configurações: ") + e.what()});
    return padrao;
  }
  return c;
}

// A bracketed host such as [::1]:8080 gives host ::1; otherwise exactly one colon is allowed, so a
// bare IPv6 address is refused. The port must be 1 to 5 digits, checked before stoi so it cannot
// throw, and at most 65535; port 0 passes. On failure e is left unchanged.
bool LerEnderecoStatus(const std::string& texto, EnderecoStatus& e, std::string& erro) {
  std::string host, porta;
  if (!texto.empty() && texto.front() == '[') {
    size_t f = texto.find(']');
    if (f == std::string::npos || f + 1 >= texto.size() || texto[f + 1] != ':') {
      erro = "Endereço da página de status inválido: " + texto;
      return false;
    }
    host = texto.substr(1, f - 1);
    porta = texto.substr(f + 2);
  } else {
    size_t p = texto.rfind(':');
    if (p == std::string::npos || texto.find(':') != p) {
      erro = "Endereço da página de status inválido (use host:porta): " + texto;
      return false;
    }
    host = texto.substr(0, p);
    porta = texto.substr(p + 1);
  }
  bool numero = !porta.empty() && porta.size() <= 5;
  for (char c : porta) numero = numero && c >= '0' && c <= '9';
  int n = numero ? std::stoi(porta) : -1;
  if (host.empty() || n < 0 || n > 65535) {
    erro = "Endereço da página de status inválido (use host:porta): " + texto;
    return false;
  }
  e.Host = host;
  e.Porta = n;
  return true;
}

// True for localhost, for any IPv4 address whose top byte is 127 after conversion from network
// order, and for IPv6 ::1. Any other name gives false, since no lookup is done.
bool EnderecoLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

}  // namespace zevo
