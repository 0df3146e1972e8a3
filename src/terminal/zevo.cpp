/*
 * Runs the terminal server: the constructor wires the TCP server's callbacks to the ZEVoOn*
 * handlers, which keep one connection record per normalised address, found either by address or by
 * session number. Display operations go through Operacao, which logs the call, finds the address's
 * record, lets the current driver (fZEvo, replaced by SetModelo) append protocol commands to its
 * queue and starts that queue; the records call back into DoEnviarComando, DoRecebeDados and
 * DoRecebeOnLine. Every step is written through GravaLog, which can also file the line in a ring
 * of recent lines per address (LinhasDe) and hands it to OnGravarLog or to the shared log writer.
 * fEncerradas remembers sessions whose record was removed before their connection thread ended, so
 * their later disconnect still finds its address or is kept from the application. fDestruindo
 * silences every server event once destruction starts.
 */
#include "terminal/zevo.h"

#include <cctype>
#include <ctime>
#include <string_view>

#include "runtime/exception.h"
#include "runtime/main_thread.h"
#include "scales/bal.h"
#include "terminal/drivers/zevo_pmtg.h"
#include "terminal/drivers/zevo_sb100.h"
#include "terminal/drivers/zevo_stx_etx.h"
#include "terminal/drivers/zevo_vt100.h"
#include "util/date_time.h"
#include "util/log_writer.h"
#include "util/metricas.h"
#include "util/riru_util.h"

namespace zevo {

namespace {

const char kQ = '"';

// The address in single quotes, embedded quotes doubled.
std::string Aspas(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    r += c;
    // Doubling each single quote keeps the wrapping unambiguous: it's becomes 'it''s'.
    if (c == '\'') r += '\'';
  }
  return r + "'";
}

// "dd/mm/yy hh:nn:ss:zzz", local time.
std::string CarimboAtivacao(TimePoint tp) {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count() % 1000;
  // For a time before the epoch, % gives a negative remainder in C++; adding 1000 keeps it in
  // 0..999, so -1 ms prints as 999.
  if (ms < 0) ms += 1000;
  char buf[40];
  // tm_mon counts from 0 and tm_year from 1900, hence +1 and % 100; the 23-character result fits
  // the 40-byte buffer.
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d:%03d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

}  // namespace

std::string EchoModeNome(TRIRuZEvoEchoMode m) {
  switch (m) {
    case TRIRuZEvoEchoMode::mdeNormal:
      return "mdeNormal";
    case TRIRuZEvoEchoMode::mdeNone:
      return "mdeNone";
    case TRIRuZEvoEchoMode::mdePassword:
      return "mdePassword";
  }
  // A value outside the three named cases is logged as its number.
  return std::to_string(static_cast<int>(m));
}

TRIRuZEvo::TRIRuZEvo()
    : fLogTamanhoMax(LogWriter::kTamanhoPadrao), fLogArquivos(LogWriter::kArquivosPadrao) {
  // The writer exists before us, so it outlives us even as a static object.
  LogWriter::Instance();
  // The scale terminator's text and its bytes are set together here, without GuardaTerminador, so
  // TerminadorBalancaAsc is usable before any setter runs.
  fTerminadorBalanca = "#3";
  fTerminadorBalancaAsc = "\x03";
  fConexoes = std::make_unique<TRIRuZEvoConexoes>(this);
  fTCPServer = std::make_unique<TRIRuTCPServer>();
  // The lambdas capture this; the destructor resets the server first, before the records and the
  // driver these handlers use.
  fTCPServer->OnConecta = [this](TBlockSocket* s, Bytes& e) { ZEVoOnConecta(s, e); };
  fTCPServer->OnRecebeDados = [this](TBlockSocket* s, const Bytes& r, Bytes& e) {
    ZEVoOnRecebeDados(s, r, e);
  };
  fTCPServer->OnDesConecta = [this](TBlockSocket* s, int erro, const std::string& desc) {
    ZEVoOnDesconecta(s, erro, desc);
  };
  fTCPServer->OnRecusaConexao = [this](const std::string& ip, const std::string& motivo) {
    ZEVoOnRecusa(ip, motivo);
  };
  fTCPServer->OnAviso = [this](const std::string& ip, const std::string& texto) {
    ZEVoOnAviso(ip, texto);
  };
  // Default timeout of 1000 ms; SetTimeOut refuses to change it while active.
  fTCPServer->SetTimeOut(1000);
  // A plain TRIRuZEvoClass until SetModelo picks a driver; Ativar raises while Modelo is still
  // mtrNenhum.
  fZEvo = std::make_unique<TRIRuZEvoClass>(this);
}

TRIRuZEvo::~TRIRuZEvo() {
  AssertMainThread("TRIRuZEvo::~TRIRuZEvo");
  try {
    // Desativar can raise; the exception is swallowed so destruction goes on.
    Desativar();
  } catch (...) {
    // A destructor must not throw; late connection events are dropped below either way.
  }
  // From here on, late events of ending connection threads are ignored; the
  // TCP server waits for those threads, then the records and timers go.
  fDestruindo = true;
  // Order matters: the server goes first, so no connection thread can reach fConexoes or fZEvo
  // after they are destroyed.
  fTCPServer.reset();
  fConexoes.reset();
  fZEvo.reset();
  // Whoever reads the log after us finds every line of this server in it;
  // the wait is bounded, so a stalled disk cannot hold the program's end.
  if (!fArqLog.empty()) LogWriter::Instance().Esvaziar(2000);
}

// ---- properties ------------------------------------------------------------

std::string TRIRuZEvo::IP() const { return fTCPServer->IP(); }
std::string TRIRuZEvo::Port() const { return fTCPServer->Port(); }
int TRIRuZEvo::TimeOut() const { return fTCPServer->TimeOut(); }
bool TRIRuZEvo::Ativo() const { return fTCPServer->Ativo(); }

// Used by the setters of IP, port, timeout and model, which the running listener or the live
// connections depend on.
void TRIRuZEvo::CheckInativo() const {
  if (Ativo()) throw Exception("Não é possível modificar as propriedades com RIRuZEvo Ativo");
}

void TRIRuZEvo::SetIP(const std::string& v) {
  AssertMainThread("TRIRuZEvo::SetIP");
  // Setting the current value returns before the check, so it does not raise while active.
  if (v == fTCPServer->IP()) return;
  CheckInativo();
  fTCPServer->SetIP(v);
}

void TRIRuZEvo::SetPort(const std::string& v) {
  AssertMainThread("TRIRuZEvo::SetPort");
  if (v == fTCPServer->Port()) return;
  CheckInativo();
  fTCPServer->SetPort(v);
}

void TRIRuZEvo::SetTimeOut(int v) {
  AssertMainThread("TRIRuZEvo::SetTimeOut");
  if (v == fTCPServer->TimeOut()) return;
  CheckInativo();
  fTCPServer->SetTimeOut(v);
}

void TRIRuZEvo::SetWaitInterval(int v) {
  AssertMainThread("TRIRuZEvo::SetWaitInterval");
  if (v == fWaitInterval) return;
  // Clamped to 0..5000: -3 is stored as 0, 7000 as 5000.
  fWaitInterval = v < 0 ? 0 : (v >= 5000 ? 5000 : v);
}

namespace {
// Stores a terminator text and its bytes; a text that does not decode (a raw
// control byte, say) becomes the bytes and is rewritten in the #nn notation.
void GuardaTerminador(const std::string& v, std::string& texto, Bytes& asc) {
  // An unchanged text keeps the bytes already decoded.
  if (v == texto) return;
  texto = v;
  asc = TraduzComando(v);
  // A non-empty text that TraduzComando decodes to nothing is taken as its own Windows-1252 bytes,
  // and the stored text is rebuilt from those bytes with StringToAsc.
  if (asc.empty() && !v.empty()) {
    asc = ToWin1252(v);
    texto = StringToAsc(asc);
  }
}
}  // namespace

void TRIRuZEvo::SetTerminador(const std::string& v) {
  AssertMainThread("TRIRuZEvo::SetTerminador");
  GuardaTerminador(v, fTerminador, fTerminadorAsc);
}

void TRIRuZEvo::SetTerminadorBalanca(const std::string& v) {
  AssertMainThread("TRIRuZEvo::SetTerminadorBalanca");
  GuardaTerminador(v, fTerminadorBalanca, fTerminadorBalancaAsc);
}

void TRIRuZEvo::SetModelo(TRIRuZEvoModelo v) {
  AssertMainThread("TRIRuZEvo::SetModelo");
  if (v == fModelo) return;
  // The driver builds every command queued for live connections, so it is replaced only while
  // inactive.
  CheckInativo();
  // The new driver is built before the old one is released; if construction raises, both fModelo
  // and fZEvo stay as they were.
  std::unique_ptr<TRIRuZEvoClass> novo;
  switch (v) {
    case TRIRuZEvoModelo::mtrVT100:
      novo = std::make_unique<TRIRuZEvoVT100>(this);
      break;
    case TRIRuZEvoModelo::mtrStxEtx:
      novo = std::make_unique<TRIRuZEvoStxEtx>(this);
      break;
    case TRIRuZEvoModelo::mtrPMTG:
      novo = std::make_unique<TRIRuZEvoPMTG>(this);
      break;
    case TRIRuZEvoModelo::mtrSB100:
      novo = std::make_unique<TRIRuZEvoSB100>(this);
      break;
    default:
      // mtrNenhum and any other value get the base class.
      novo = std::make_unique<TRIRuZEvoClass>(this);
      break;
  }
  // The old driver is destroyed by this assignment.
  fZEvo = std::move(novo);
  fModelo = v;
}

// ---- log -------------------------------------------------------------------

namespace {
// The terminal a log line is about: "Terminal: <ip> - ..." or an operation
// "Nome( <ip>, ...)" / "Nome( <ip> )"; empty when the line names none.
std::string_view EnderecoDaLinha(std::string_view linha) {
  constexpr std::string_view kTerminal = "Terminal: ";
  if (linha.substr(0, kTerminal.size()) == kTerminal) {
    linha.remove_prefix(kTerminal.size());
    return linha.substr(0, linha.find(" - "));
  }
  size_t i = 0;
  while (i < linha.size() && std::isalpha(static_cast<unsigned char>(linha[i]))) ++i;
  // The name must be letters followed directly by "( "; an indented line such as "  OnRecebeDados"
  // has no letters at its start and gives empty.
  if (i == 0 || linha.substr(i, 2) != "( ") return {};
  linha.remove_prefix(i + 2);
  return linha.substr(0, linha.find_first_of(", "));
}
}  // namespace

std::shared_ptr<LinhasRecentes> TRIRuZEvo::LinhasDe(const std::string& ip) {
  LinhasGuardadas& l = fLinhasDe[ip];
  // Every use stamps the entry with a rising counter, so the smallest UsoEm marks the least
  // recently used address.
  l.UsoEm = ++fUsoLinhas;
  if (l.Linhas) return l.Linhas;
  l.Linhas = std::make_shared<LinhasRecentes>();
  std::shared_ptr<LinhasRecentes> nova = l.Linhas;  // l may move below
  // Eviction starts only when this insertion made the map exceed the limit, as with the 1025th
  // address.
  if (fLinhasDe.size() > kMaxEnderecosComLinhas) {
    // The least recently used address whose terminal is not connected.
    auto velho = fLinhasDe.end();
    for (auto it = fLinhasDe.begin(); it != fLinhasDe.end(); ++it) {
      // The new address and every address with a live record are skipped; if all are connected,
      // nothing is erased and the map stays above the limit.
      if (it->first == ip || fConexoes->GetConexao(it->first)) continue;
      if (velho == fLinhasDe.end() || it->second.UsoEm < velho->second.UsoEm) velho = it;
    }
    if (velho != fLinhasDe.end()) fLinhasDe.erase(velho);
  }
  return nova;
}

// Unlike LinhasDe, this only reads: it neither creates a ring nor changes the LRU order.
std::shared_ptr<LinhasRecentes> TRIRuZEvo::LinhasDoEndereco(const std::string& ip) const {
  AssertMainThread("TRIRuZEvo::LinhasDoEndereco");
  auto it = fLinhasDe.find(ip);
  return it == fLinhasDe.end() ? nullptr : it->second.Linhas;
}

void TRIRuZEvo::AnotarLinha(const Bytes& linha) {
  std::string_view ip = EnderecoDaLinha(linha);
  std::string dono;
  if (!ip.empty()) {
    // A line of a connected terminal, or of one that was (its end, a late
    // notice): both go to the address's ring.
    dono = std::string(ip);
    // An address with neither a record nor a ring (a refused connection, say) gets no ring, and
    // fUltimaLinhaDe is cleared so that indented lines after it are filed nowhere.
    if (!fConexoes->GetConexao(dono) && !fLinhasDe.count(dono)) dono.clear();
    fUltimaLinhaDe = dono;
  } else if (linha.compare(0, 2, "  ") == 0) {
    // The indented lines of a delivery belong to the terminal above them.
    dono = fUltimaLinhaDe;
  }
  if (!dono.empty()) LinhasDe(dono)->Adicionar(FormatLogStamp(Now()) + " " + linha);
}

void TRIRuZEvo::GravaLog(const Bytes& aString, bool Traduz) {
  AssertMainThread("TRIRuZEvo::GravaLog");
  Bytes linha = Traduz ? Bytes(TranslateUnprintable(aString)) : aString;
  // The ring gets the line before the handler runs, so it is kept even when the handler takes the
  // line.
  if (fLinhasPorTerminal) AnotarLinha(linha);
  if (OnGravarLog) {
    bool tratado = false;
    OnGravarLog(FromWin1252(linha), tratado);
    // A handled line goes neither to the file nor to the writer.
    if (tratado) return;
  }
  if (fArqLog.empty()) return;
  AplicarConfigLog();
  LogWriter::Instance().Escrever(fArqLog, " -- " + FormatLogStamp(Now()) + " -- " + linha);
}

void TRIRuZEvo::AplicarConfigLog() {
  // Cheap: only when the file or the settings changed since the last line.
  static thread_local std::string ultimo;
  std::string chave =
      fArqLog + "|" + std::to_string(fLogTamanhoMax) + "|" + std::to_string(fLogArquivos);
  if (chave == ultimo) return;
  ultimo = chave;
  LogWriter::Instance().Configurar(fArqLog, fLogTamanhoMax, fLogArquivos);
}

void TRIRuZEvo::SetLogTamanhoMax(uint64_t v) {
  AssertMainThread("TRIRuZEvo::SetLogTamanhoMax");
  fLogTamanhoMax = v;
}

void TRIRuZEvo::SetLogArquivos(int v) {
  AssertMainThread("TRIRuZEvo::SetLogArquivos");
  // A negative count of kept files is stored as 0.
  fLogArquivos = v < 0 ? 0 : v;
}

void TRIRuZEvo::LogDados(const std::string& prefixo, const Bytes& dados) {
  // Nowhere to go: skip the formatting.
  if (!OnGravarLog && fArqLog.empty() && !fLinhasPorTerminal) return;
  Bytes linha = ToWin1252(prefixo);
  if (dados.size() <= kMaxDadosLog) {
    GravaLog(linha + dados, true);
    return;
  }
  // The translated payload, then the ellipsis (0x85) and what was left out.
  linha = TranslateUnprintable(linha + dados.substr(0, kMaxDadosLog));
  GravaLog(linha + "\x85(+" + std::to_string(dados.size() - kMaxDadosLog) + " bytes)", false);
}
void TRIRuZEvo::Log(const std::string& texto) {
  if (!OnGravarLog && fArqLog.empty() && !fLinhasPorTerminal) return;
  GravaLog(ToWin1252(texto), false);
}

void TRIRuZEvo::LogTraduzido(const Bytes& bytes) { GravaLog(bytes, true); }

// ---- lookups ---------------------------------------------------------------

TBlockSocket* TRIRuZEvo::BuscarSocketPorIP(const std::string& aIP) {
  AssertMainThread("TRIRuZEvo::BuscarSocketPorIP");
  // The current session of the address; an old one taken over is never found.
  if (TRIRuZEvoConexao* c = fConexoes->GetConexao(aIP)) return c->Socket();
  // Only an address given as digits alone can equal a remote address reduced
  // to its digits: skip that reduction for the usual dotted text.
  const bool soDigitos = !aIP.empty() && OnlyNumber(aIP) == aIP;
  if (!soDigitos) return nullptr;
  for (int i = 0; i < fConexoes->Count(); ++i) {
    // Records are searched in index order and the first match wins; records without a socket are
    // skipped.
    TRIRuZEvoConexao* c = fConexoes->Objects(i);
    if (c->Socket() && OnlyNumber(c->IP()) == aIP) return c->Socket();
  }
  return nullptr;
}

uint64_t TRIRuZEvo::SessaoDe(const std::string& aIP) const {
  AssertMainThread("TRIRuZEvo::SessaoDe");
  TRIRuZEvoConexao* c = fConexoes->GetConexao(aIP);
  // 0 when the address has no record.
  return c ? c->Sessao() : 0;
}

std::vector<TRIRuZEvoTerminalConectado> TRIRuZEvo::TerminaisConectados() {
  AssertMainThread("TRIRuZEvo::TerminaisConectados");
  std::vector<TRIRuZEvoTerminalConectado> r;
  for (const TRIRuTCPConexaoInfo& i : fTCPServer->Conexoes()) {
    // Keeps only sessions that still have a record, so an old connection that a newer one from its
    // address took over is left out.
    if (!fConexoes->PorSessao(i.Sessao)) continue;
    r.push_back({i.IP, i.ConectadoEm, i.UltimaAtividade});
  }
  return r;
}

std::vector<TRIRuZEvoTerminalConectado> TRIRuZEvo::ConexoesVivas() {
  AssertMainThread("TRIRuZEvo::ConexoesVivas");
  std::vector<TRIRuZEvoTerminalConectado> r;
  for (const TRIRuTCPConexaoInfo& i : fTCPServer->Conexoes())
    r.push_back({i.IP, i.ConectadoEm, i.UltimaAtividade});
  return r;
}

TBlockSocket* TRIRuZEvo::EncontrarSocket(const std::string& aIP) {
  AssertMainThread("TRIRuZEvo::EncontrarSocket");
  std::string ip = Trim(aIP);
  // A blank address gives null instead of raising; Operacao takes that as nothing to do.
  if (ip.empty()) return nullptr;
  TBlockSocket* s = BuscarSocketPorIP(ip);
  if (!s) throw Exception("Socket [" + Aspas(ip) + "] não encontrado");
  return s;
}

TRIRuZEvoConexao* TRIRuZEvo::EncontrarConexao(const std::string& aIP) {
  AssertMainThread("TRIRuZEvo::EncontrarConexao");
  std::string ip = Trim(aIP);
  if (ip.empty()) return nullptr;
  TRIRuZEvoConexao* c = fConexoes->GetConexao(ip);
  if (!c) throw Exception("Conexão [" + Aspas(ip) + "] não encontrado");
  return c;
}

// ---- operations ------------------------------------------------------------

void TRIRuZEvo::Operacao(const std::string& aIP, const Bytes& log, bool traduz,
                         const std::function<void(TRIRuZEvoComandos&)>& fn) {
  // The call is logged before the lookup, so an operation on an unknown address is still in the
  // log when EncontrarConexao raises.
  GravaLog(log, traduz);
  TRIRuZEvoConexao* c = EncontrarConexao(aIP);
  if (!c) return;  // blank address: nothing to queue on
  // fn lets the current driver append its commands; LigarFilaDeComandos then starts sending them.
  fn(c->Comandos());
  c->LigarFilaDeComandos();
}

void TRIRuZEvo::BackSpace(const std::string& aIP) {
  AssertMainThread("TRIRuZEvo::BackSpace");
  Operacao(aIP, ToWin1252("BackSpace( " + aIP + " )"), false,
           [&](TRIRuZEvoComandos& c) { fZEvo->ComandoBackSpace(c); });
}

void TRIRuZEvo::Beep(const std::string& aIP, int aTempo) {
  AssertMainThread("TRIRuZEvo::Beep");
  // 0 is replaced by 500 ms before it is logged and handed to the driver.
  if (aTempo == 0) aTempo = 500;
  Operacao(aIP, ToWin1252("Beep( " + aIP + ", " + std::to_string(aTempo) + " )"), false,
           [&](TRIRuZEvoComandos& c) { fZEvo->ComandoBeep(c, aTempo); });
}

void TRIRuZEvo::DeslocarCursor(const std::string& aIP, int aValue) {
  AssertMainThread("TRIRuZEvo::DeslocarCursor");
  Operacao(aIP, ToWin1252("DeslocarCursor( " + aIP + ", " + std::to_string(aValue) + " )"), false,
           [&](TRIRuZEvoComandos& c) { fZEvo->ComandoDeslocarCursor(c, aValue); });
}

void TRIRuZEvo::DeslocarLinha(const std::string& aIP, int aValue) {
  AssertMainThread("TRIRuZEvo::DeslocarLinha");
  Operacao(aIP, ToWin1252("DeslocarLinha( " + aIP + ", " + std::to_string(aValue) + " )"), false,
           [&](TRIRuZEvoComandos& c) { fZEvo->ComandoDeslocarLinha(c, aValue); });
}

void TRIRuZEvo::EnviarParaParalela(const std::string& aIp, const Bytes& aDados) {
  AssertMainThread("TRIRuZEvo::EnviarParaParalela");
  // These lines are translated because the payload may hold unprintable bytes.
  Operacao(aIp, ToWin1252("EnviarParaParalela( " + aIp + ", ") + kQ + aDados + kQ + " )", true,
           [&](TRIRuZEvoComandos& c) { fZEvo->ComandoEnviarParaParalela(c, aDados); });
}

void TRIRuZEvo::EnviarParaSerial(const std::string& aIP, const Bytes& aDados, int aSerial) {
  AssertMainThread("TRIRuZEvo::EnviarParaSerial");
  Operacao(aIP, ToWin1252("EnviarParaSerial( " + aIP + ", ") + kQ + aDados + kQ + " )", true,
           [&](TRIRuZEvoComandos& c) {
             // The port is narrowed to one byte: 257 arrives as 1.
             fZEvo->ComandoEnviarParaSerial(c, aDados, static_cast<unsigned char>(aSerial));
           });
}

void TRIRuZEvo::EnviarTexto(const std::string& aIP, const std::string& aTexto) {
  AssertMainThread("TRIRuZEvo::EnviarTexto");
  // Converted once; the same Windows-1252 bytes are logged and queued.
  Bytes texto = ToWin1252(aTexto);
  Operacao(aIP, ToWin1252("EnviarTexto( " + aIP + ", ") + kQ + texto + kQ + " )", true,
           [&](TRIRuZEvoComandos& c) { fZEvo->ComandoEnviarTexto(c, texto); });
}

void TRIRuZEvo::LimparDisplay(const std::string& aIP) {
  AssertMainThread("TRIRuZEvo::LimparDisplay");
  Operacao(aIP, ToWin1252("LimparDisplay( " + aIP + " )"), false,
           [&](TRIRuZEvoComandos& c) { fZEvo->ComandoLimparDisplay(c); });
}

void TRIRuZEvo::LimparLinha(const std::string& aIP, int aLinha) {
  AssertMainThread("TRIRuZEvo::LimparLinha");
  Operacao(aIP, ToWin1252("LimparLinha( " + aIP + ", " + std::to_string(aLinha) + " )"), false,
           [&](TRIRuZEvoComandos& c) { fZEvo->ComandoLimparLinha(c, aLinha); });
}

void TRIRuZEvo::PosicionarCursor(const std::string& aIP, int aLinha, int aColuna) {
  AssertMainThread("TRIRuZEvo::PosicionarCursor");
  Operacao(aIP,
           ToWin1252("PosicionarCursor( " + aIP + ", " + std::to_string(aLinha) + ", " +
                     std::to_string(aColuna) + " )"),
           false,
           [&](TRIRuZEvoComandos& c) { fZEvo->ComandoPosicionarCursor(c, aLinha, aColuna); });
}

void TRIRuZEvo::EnviarComando(const std::string& aIP, const Bytes& ACmd) {
  AssertMainThread("TRIRuZEvo::EnviarComando");
  LogTraduzido(ToWin1252("EnviarComando( " + aIP + ", ") + kQ + ACmd + kQ + " )");
  // Unlike Operacao, this raises when the server is inactive; an empty command is then dropped
  // after being logged.
  if (!Ativo()) throw Exception("Componente RIRuZEvo não está ATIVO");
  if (ACmd.empty()) return;
  TRIRuZEvoConexao* c = EncontrarConexao(aIP);
  if (!c) return;
  c->Comandos().New(ACmd, 0);
  c->LigarFilaDeComandos();
}

void TRIRuZEvo::VerificarOnline(const std::string& aIP) {
  AssertMainThread("TRIRuZEvo::VerificarOnline");
  Log("VerificarOnline( " + aIP + " )");
  TRIRuZEvoConexao* c = fConexoes->GetConexao(aIP);
  if (c) {
    // The last command is cleared before the record is asked for its online check.
    c->UltimoComando().Clear();
    c->VerificarOnLine();
  } else {
    // An address without a record is answered at once as not connected, with an empty answer.
    DoRecebeOnLine(aIP, false, Bytes());
  }
}

void TRIRuZEvo::Desconectar(const std::string& aIP) {
  AssertMainThread("TRIRuZEvo::Desconectar");
  TBlockSocket* s = EncontrarSocket(aIP);
  // Only closes the socket; ZEVoOnDesconecta removes the record and raises the events when the
  // server reports the end.
  if (s) s->CloseSocket();
}

void TRIRuZEvo::Ativar() {
  AssertMainThread("TRIRuZEvo::Ativar");
  if (Ativo()) return;
  std::string balanca = "Nenhuma";
  // The scale's model is read before the model check, only for the banner line.
  if (std::shared_ptr<TRIRuBAL> b = Balanca()) balanca = b->ModeloStr();
  if (fModelo == TRIRuZEvoModelo::mtrNenhum) throw Exception("Modelo ainda não foi definido");
  // A line of 80 dashes frames the banner.
  std::string linha(80, '-');
  Log("\r\n" + linha + "\r\nATIVAR - " + CarimboAtivacao(Now()) + " - Modelo: " + ModeloStr() +
      " - Porta: " + Port() + " - Terminador: " + fTerminador + " - Timeout: " +
      std::to_string(TimeOut()) + " - Balança: " + balanca + "\r\n" + linha + "\r\n");
  // The server starts after the banner, so the banner precedes every connection line of this
  // activation.
  fTCPServer->Ativar();
}

void TRIRuZEvo::Desativar() {
  AssertMainThread("TRIRuZEvo::Desativar");
  if (Ativo()) fTCPServer->Desativar();
}

// ---- TCP server events -----------------------------------------------------

namespace {
// The address as the terminal's key: trimmed, an IPv4-mapped IPv6 address as
// its IPv4 text.
std::string NormalizarEndereco(const std::string& ip) {
  std::string r = Trim(ip);
  if (r.rfind("::ffff:", 0) == 0 && r.find('.') != std::string::npos) r.erase(0, 7);
  return r;
}
}  // namespace

void TRIRuZEvo::RaiseDesconecta(uint64_t sessao, const std::string& ip, int Erro,
                                const std::string& ErroDesc) {
  // The public event comes first, then the one with the session number.
  if (OnDesconecta) OnDesconecta(ip, Erro, ErroDesc);
  if (OnDesconectaSessao) OnDesconectaSessao(sessao, ip, Erro, ErroDesc);
}

void TRIRuZEvo::ZEVoOnConecta(TBlockSocket* socket, Bytes&) {
  if (fDestruindo) return;
  const uint64_t sessao = TRIRuTCPServer::SessaoDe(socket);
  const std::string ip = NormalizarEndereco(socket->GetRemoteSinIP());
  if (TRIRuZEvoConexao* velho = fConexoes->GetConexao(ip); velho && velho->Sessao() != sessao) {
    // The terminal came back before its old connection ended (power cycle,
    // Wi-Fi drop): the old session ends here, before the new one starts.
    const uint64_t antiga = velho->Sessao();
    // Session 0 is not remembered; any other is marked as taken over, so its own later disconnect
    // is only logged.
    if (antiga != 0) fEncerradas[antiga] = SessaoEncerrada{ip, true};
    if (TBlockSocket* s = velho->Socket()) s->CloseSocket();
    const std::string desc = "Substituída por nova conexão";
    Log("Terminal: " + ip + " - Desconectou - -2-" + desc);
    // The record is removed before the event is raised, so a handler looking up the address no
    // longer finds the old session.
    fConexoes->Remove(ip);
    RaiseDesconecta(antiga, ip, -2, desc);
    // The handler may have destroyed this object's state; the new session is set up only if
    // destruction has not begun.
    if (fDestruindo) return;
  }
  TRIRuZEvoConexao* c = fConexoes->GetConexao(ip);
  // A record already holding this session is reused; otherwise a new one is created for it.
  if (!c) c = fConexoes->NovaSessao(ip, sessao, socket);
  // The address's lines go on from its last session.
  if (fLinhasPorTerminal) c->UsarLinhas(LinhasDe(ip));
  Log("Terminal: " + ip + " - Conectou");
  // The welcome commands are queued before OnConecta, so they come before anything the handler
  // queues; sending starts only below.
  fZEvo->ComandoBoasVindas(c->Comandos());
  if (OnConecta) OnConecta(ip);
  // The session event is raised only if OnConecta left the record in place.
  if (OnConectaSessao && fConexoes->PorSessao(sessao)) OnConectaSessao(sessao, ip);
  // The handler may have dropped the terminal meanwhile.
  if (TRIRuZEvoConexao* ainda = fConexoes->PorSessao(sessao)) ainda->LigarFilaDeComandos();
}

void TRIRuZEvo::ZEVoOnDesconecta(TBlockSocket* socket, int Erro, const std::string& ErroDesc) {
  if (fDestruindo) return;
  const std::string texto = std::to_string(Erro) + "-" + ErroDesc;
  // A server-level error without a socket is logged and raised with session 0 and an empty
  // address.
  if (!socket) {
    Log(texto);
    RaiseDesconecta(0, std::string(), Erro, ErroDesc);
    return;
  }
  const uint64_t sessao = TRIRuTCPServer::SessaoDe(socket);
  // Desativar tells of every live connection (-5) before its thread's own end.
  const bool aviso = Erro == -5;
  std::string ip;
  if (TRIRuZEvoConexao* c = fConexoes->PorSessao(sessao)) {
    ip = c->IP();
    fConexoes->Remove(ip);
    if (aviso) fEncerradas[sessao] = SessaoEncerrada{ip, false};
  } else if (auto e = fEncerradas.find(sessao); e != fEncerradas.end()) {
    ip = e->second.IP;
    const bool substituida = e->second.Substituida;
    // Another -5 leaves the entry in place; any other code erases it, as the last report for that
    // session.
    if (!aviso) fEncerradas.erase(e);
    if (substituida) {
      // An old session taken over: its end was already told.
      Log("Terminal: " + ip + " - Conexão substituída encerrada - " + texto);
      return;
    }
  } else {
    // A session never recorded: the address is read from the socket.
    ip = NormalizarEndereco(socket->GetRemoteSinIP());
  }
  Log("Terminal: " + ip + " - Desconectou - " + texto);
  RaiseDesconecta(sessao, ip, Erro, ErroDesc);
}

void TRIRuZEvo::ZEVoOnRecebeDados(TBlockSocket* socket, const Bytes& Recebido, Bytes& Enviar) {
  if (fDestruindo) return;
  // Nothing is sent back directly from here; answers go through the record's queue.
  Enviar.clear();
  if (Recebido.empty()) return;
  // Data of a session without a record (taken over, dropped) finds nothing.
  TRIRuZEvoConexao* c = fConexoes->PorSessao(TRIRuTCPServer::SessaoDe(socket));
  if (!c) return;
  // Kept because logging can run OnGravarLog, which may drop the record; it is looked up by
  // session again before the data is buffered.
  const uint64_t sessao = c->Sessao();
  LogDados("Terminal: " + c->IP() + " - RX <- " + std::to_string(Recebido.size()) + " bytes -> ",
           Recebido);
  if ((c = fConexoes->PorSessao(sessao))) c->AdicionarBufferResposta(Recebido);
}

void TRIRuZEvo::ZEVoOnRecusa(const std::string& ip, const std::string& motivo) {
  if (fDestruindo) return;
  Log("Terminal: " + (ip.empty() ? std::string("?") : ip) + " - Conexão recusada - " + motivo);
}

void TRIRuZEvo::ZEVoOnAviso(const std::string& ip, const std::string& texto) {
  if (fDestruindo) return;
  Log("Terminal: " + NormalizarEndereco(ip) + " - " + texto);
}

void TRIRuZEvo::EncerrarSessao(uint64_t aSessao, int Erro, const std::string& ErroDesc) {
  AssertMainThread("TRIRuZEvo::EncerrarSessao");
  TRIRuZEvoConexao* c = fConexoes->PorSessao(aSessao);
  // Only asks the server to end the connection; the disconnect arrives later as an event that
  // carries Erro and ErroDesc.
  if (c && c->Socket()) fTCPServer->Encerrar(c->Socket(), Erro, ErroDesc);
}

// ---- called by the connection records --------------------------------------

void TRIRuZEvo::DoEnviarComando(const std::string& IP, const Bytes& ACmd) {
  AssertMainThread("TRIRuZEvo::DoEnviarComando");
  // Stored even when the command is not sent below.
  fCmdEnviado = ACmd;
  TBlockSocket* s = EncontrarSocket(IP);
  // EncontrarSocket raises for an unknown address, so this branch is reached only for a blank one.
  if (!s) {
    Log("Terminal: " + IP + " - EnviarComando: Conexão não encontrada");
    return;
  }
  LogDados("Terminal: " + IP + " - TX -> " + std::to_string(ACmd.size()) + " bytes -> ", ACmd);
  if (!fTCPServer->EnviarPara(s, ACmd)) {
    Log("Terminal: " + IP + " - EnviarComando: conexão encerrando, comando descartado");
    return;
  }
  // Queued for the terminal: its screen changes with it.
  if (TRIRuZEvoConexao* c = fConexoes->GetConexao(Trim(IP)); c && c->Socket() == s)
    c->AnotarEnviado(ACmd);
}

void TRIRuZEvo::DoRecebeDados(const std::string& IP, const Bytes& DadosRecebidos) {
  AssertMainThread("TRIRuZEvo::DoRecebeDados");
  TRIRuZEvoConexao* c = fConexoes->GetConexao(IP);
  if (DadosRecebidos.empty() || !c) return;
  // Session and arrival time are taken before the handlers, which may drop the record.
  const uint64_t sessao = c->Sessao();
  const auto chegou = c->ChegouEm();
  LogDados("Terminal: " + IP + " - RecebeResposta: " + std::to_string(DadosRecebidos.size()) +
               " bytes -> ",
           DadosRecebidos);
  // The handlers receive a copy of EchoMode and may change it for this delivery only; the property
  // itself stays as it is.
  TRIRuZEvoEchoMode modo = fEchoMode;
  if (OnRecebeDados || OnRecebeDadosSessao) {
    Log("  OnRecebeDados");
    if (OnRecebeDados) OnRecebeDados(IP, DadosRecebidos, modo);
    if (OnRecebeDadosSessao && fConexoes->PorSessao(sessao) == c)
      OnRecebeDadosSessao(sessao, IP, DadosRecebidos, modo);
    // Indented, so AnotarLinha files it under the terminal named just above.
    Log("    EchoMode: " + EchoModeNome(modo));
  }
  // The handler may have dropped the terminal.
  if (fConexoes->GetConexao(IP) != c) return;
  Ecoar(IP, DadosRecebidos, modo);
  // From the key's arrival to its echo queued, for the status page.
  if (modo != TRIRuZEvoEchoMode::mdeNone &&
      !fZEvo->LimparConteudoParaEnviarEcho(DadosRecebidos).empty())
    Metricas::Global().LatenciaEco(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - chegou)
            .count());
}

void TRIRuZEvo::Ecoar(const std::string& aIP, const Bytes& aDados, TRIRuZEvoEchoMode aModo) {
  AssertMainThread("TRIRuZEvo::Ecoar");
  if (aModo == TRIRuZEvoEchoMode::mdeNone) return;
  TRIRuZEvoConexao* c = fConexoes->GetConexao(aIP);
  if (!c) return;
  Bytes eco = fZEvo->LimparConteudoParaEnviarEcho(aDados);
  if (aModo == TRIRuZEvoEchoMode::mdeNormal)
    fZEvo->ComandoEco(c->Comandos(), eco);
  else
    fZEvo->ComandoEco(c->Comandos(), Bytes(eco.size(), fPasswordChar));
  // Starts sending, so the echo is not left waiting for the next operation.
  c->LigarFilaDeComandos();
}

void TRIRuZEvo::DoRecebeOnLine(const std::string& IP, bool Conectado, const Bytes& RespostaOnLine) {
  AssertMainThread("TRIRuZEvo::DoRecebeOnLine");
  // Translated, so unprintable bytes of the answer show in readable form in the log.
  LogTraduzido(
      ToWin1252("Terminal: " + IP + " - RecebeOnLine: " + (Conectado ? "SIM" : "NÃO") + " - ") +
      RespostaOnLine);
  if (OnRecebeOnLine) OnRecebeOnLine(IP, Conectado, RespostaOnLine);
}

}  // namespace zevo
