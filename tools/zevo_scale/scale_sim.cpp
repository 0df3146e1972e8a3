/*
 * Simulates the bytes that various scale models send over a serial line. LerRoteiro parses a list
 * of readings into Passo steps. Quadro renders one step as a given model's frame. Pedido gives the
 * request byte a polled model waits for; an empty result means the model transmits on its own.
 * ServidorBalanca opens a pty master or a TCP listener, then runs Rodar on its own thread. Rodar
 * either sends a frame every interval or answers each request byte, taking steps from Proximo,
 * which repeats the last step. Parar wakes the thread through a self-pipe and joins it before
 * closing descriptors.
 */
#include "tools/zevo_scale/scale_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zevo::scalesim {

namespace {

using M = TRIRuBALModelo;
// One-character strings, so frames can be assembled with +.
const Bytes STX = "\x02", ETX = "\x03", CR = "\r", LF = "\n", SOH = "\x01";
// Fixed bytes returned for Lixo steps and for readings a model's frame cannot express.
const Bytes kLixo = "\xff?#\xfe";

// Kilograms to whole grams, rounded to nearest: 1.250 becomes 1250.
long long Gramas(double w) { return std::llround(w * 1000); }

// w with `decimais` decimals, zero-padded to `largura`, decimal mark `marca`.
Bytes Num(double w, int largura, int decimais, char marca = '.') {
  char buf[64];
  // Width counts the decimal mark, and a wider value is not truncated. Num(1.25, 7, 3) gives
  // "001.250"; Num(1.25, 1, 3, ',') gives "1,250".
  std::snprintf(buf, sizeof buf, "%0*.*f", largura, decimais, w);
  Bytes r = buf;
  for (char& c : r)
    if (c == '.') c = marca;
  return r;
}

Bytes Inteiro(long long v, int largura) {
  char buf[64];
  // Inteiro(1250, 6) gives "001250". More digits than largura are kept, not cut.
  std::snprintf(buf, sizeof buf, "%0*lld", largura, v);
  return buf;
}

Bytes PadDireita(Bytes s, size_t n, char c = ' ') {
  // Only pads; a longer string is returned unchanged.
  if (s.size() < n) s.append(n - s.size(), c);
  return s;
}

// The frame of a model that marks its reading with a letter (I, N, S) where
// the weight would be: `com(peso_texto)` builds the frame around a text.
template <class F>
Bytes PorLetra(const Passo& p, F com, const Bytes& pesoTexto) {
  // For non-stable readings pesoTexto is ignored and the status letter takes its place. Any
  // reading other than these four yields kLixo.
  switch (p.tipo) {
    case Leitura::Estavel:
      return com(pesoTexto);
    case Leitura::Instavel:
      return com("I");
    case Leitura::Negativo:
      return com("N");
    case Leitura::Sobrecarga:
      return com("S");
    default:
      return kLixo;
  }
}

}  // namespace

// Items are split on ',', ' ' or ';'. Because a comma is a separator, "1,250" becomes the two
// steps 1 and 250. Runs of separators leave empty items, which are skipped. Example: "1.250; i"
// gives a step with peso 1.250 followed by an Instavel step.
bool LerRoteiro(const std::string& texto, std::vector<Passo>& passos, std::string& erro) {
  passos.clear();
  std::string item;
  auto fechar = [&]() -> bool {
    if (item.empty()) return true;
    std::string w;
    // The cast to unsigned char keeps bytes above 127 valid for tolower. Keywords therefore match
    // in any case.
    for (char c : item) w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Passo p;
    if (w == "instavel" || w == "i") {
      p.tipo = Leitura::Instavel;
    } else if (w == "negativo" || w == "n") {
      p.tipo = Leitura::Negativo;
    } else if (w == "sobrecarga" || w == "s") {
      p.tipo = Leitura::Sobrecarga;
    } else if (w == "lixo" || w == "g") {
      p.tipo = Leitura::Lixo;
    } else if (w == "silencio" || w == "x") {
      p.tipo = Leitura::Silencio;
    } else {
      // A numeric item sets only peso and leaves tipo at Passo's default.
      char* fim = nullptr;
      // strtod sets errno only on a range error, so it is cleared first to tell this parse apart.
      errno = 0;
      double v = std::strtod(w.c_str(), &fim);
      // Rejects text that is not a number, text with trailing characters such as "1kg", infinity
      // or NaN, and values outside 0 to 1e6.
      if (errno != 0 || fim == w.c_str() || *fim != '\0' || !std::isfinite(v) || v < 0 || v > 1e6) {
        erro = "leitura invalida: " + item;
        return false;
      }
      p.peso = v;
    }
    passos.push_back(p);
    item.clear();
    return true;
  };
  for (char c : texto) {
    if (c == ',' || c == ' ' || c == ';') {
      if (!fechar()) return false;
    } else {
      item += c;
    }
  }
  // The last item has no separator after it, so it is flushed here.
  if (!fechar()) return false;
  // Empty text or text made only of separators gives no steps, and that is reported as an error.
  if (passos.empty()) {
    erro = "roteiro vazio";
    return false;
  }
  return true;
}

// Rodar compares only the first byte of this result with incoming data.
Bytes Pedido(TRIRuBALModelo m) {
  switch (m) {
    case M::balMagna:
      return "P";
    case M::balMagellan:
      return "W";
    case M::balLibratek:
    case M::balLider:
    case M::balPrecision:
      return Bytes();
    default:
      return "\x05";
  }
}

// Matches the `continua` flag that Rodar derives: true means the model sends without being asked.
bool Continua(TRIRuBALModelo m) { return Pedido(m).empty(); }

double PesoEsperado(TRIRuBALModelo m, double w) {
  // Only balToledo9091_8530_8540 reports whole grams; its frame carries Gramas(w). So 1.250 is
  // expected as 1250.0, and every other model gives w unchanged.
  return m == M::balToledo9091_8530_8540 ? static_cast<double>(Gramas(w)) : w;
}

Bytes Quadro(TRIRuBALModelo m, const Passo& p) {
  // An empty frame still advances the script and counts as sent in EnviarProxima.
  if (p.tipo == Leitura::Silencio) return Bytes();
  if (p.tipo == Leitura::Lixo) return kLixo;
  // Non-stable steps still carry peso. Several frames below embed it next to a status letter.
  const double w = p.peso;
  const bool estavel = p.tipo == Leitura::Estavel;
  switch (m) {
    case M::balNenhum:
    case M::balGenerica:
      // Read with PosIni 2, PosFim 6.
      return PorLetra(
          p, [](const Bytes& t) { return STX + PadDireita(t, 6) + ETX; }, Inteiro(Gramas(w), 6));
    case M::balFilizola:
    case M::balToledo:
      return PorLetra(
          p, [](const Bytes& t) { return STX + t + ETX; }, Inteiro(Gramas(w), 6));
    case M::balToledo2090: {
      // Negative and overload keep the seven-digit gram field and change only the status letter.
      // An unstable reading becomes kLixo.
      char status = 'x';
      if (p.tipo == Leitura::Negativo)
        status = 'r';
      else if (p.tipo == Leitura::Sobrecarga)
        status = 's';
      else if (!estavel)
        return kLixo;
      return Bytes("TOLEDO") + CR + LF + STX + "a" + status + "b" + Inteiro(Gramas(w), 7) +
             "00000" + CR;
    }
    case M::balToledo2090N: {
      // Every reading gets a frame here; instability changes only the status letter.
      char status = 'a';
      if (p.tipo == Leitura::Instavel)
        status = 'x';
      else if (p.tipo == Leitura::Negativo)
        status = 'r';
      else if (p.tipo == Leitura::Sobrecarga)
        status = 's';
      return STX + "A" + status + "B" + Inteiro(Gramas(w), 6) + "000000" + ETX;
    }
    case M::balToledo2180:
    case M::balToledoTi420: {
      if (p.tipo == Leitura::Negativo || p.tipo == Leitura::Sobrecarga) return kLixo;
      Bytes r;
      for (int i = 0; i < 5; ++i) r += "`" + Num(estavel ? w : w + 0.1 * i, 6, 3) + CR;
      return r;
    }
    case M::balToledo9091_8530_8540:
      if (!estavel) return kLixo;
      // Gram digits, consistent with PesoEsperado.
      return STX + "ab " + Inteiro(Gramas(w), 6) + CR;
    case M::balToledoBCS21: {
      Bytes cabeca = "S+";
      // The two-character head carries the status and the sign. Overload becomes kLixo.
      if (p.tipo == Leitura::Instavel)
        cabeca = "D+";
      else if (p.tipo == Leitura::Negativo)
        cabeca = "S-";
      else if (!estavel)
        return kLixo;
      return STX + cabeca + Num(w, 8, 3) + CR;
    }
    case M::balUrano:
      switch (p.tipo) {
        case Leitura::Estavel:
          return "PESO: " + Num(w, 1, 3, ',') + "kg";
        case Leitura::Instavel:
          // The unstable frame differs from the stable one only by two leading spaces.
          return "  PESO: " + Num(w, 1, 3, ',') + "kg";
        case Leitura::Negativo:
          return "PESO:-" + Num(w, 1, 3, ',') + "kg";
        default:
          return kLixo;
      }
    case M::balUranoPOP:
      // Overload has no frame for this model. The other readings are padded to six characters.
      if (p.tipo == Leitura::Sobrecarga) return kLixo;
      return PorLetra(
          p, [](const Bytes& t) { return "PESO L: " + PadDireita(t, 6) + "kg      "; },
          Num(w, 1, 3, ','));
    case M::balRinnert:
      return PorLetra(
          p, [](const Bytes& t) { return t.size() > 1 ? "+" + t + ETX : t + ETX; }, Num(w, 7, 3));
    case M::balMuller:
      return PorLetra(
          p, [](const Bytes& t) { return t + ETX; }, Num(w, 7, 3));
    case M::balMagna:
      if (p.tipo == Leitura::Negativo) return "N" + LF;
      if (!estavel) return kLixo;
      return " " + Num(w, 1, 3) + "kg" + LF;
    case M::balDigitron:
      // Hundredths of a kilogram in five digits: 1.250 becomes "00125".
      return PorLetra(
          p, [](const Bytes& t) { return STX + t + ETX; }, Inteiro(std::llround(w * 100), 5));
    case M::balDigitron_UL:
      return PorLetra(
          p, [](const Bytes& t) { return "DF@" + t + CR; }, Inteiro(std::llround(w * 100), 5));
    case M::balMagellan:
      return PorLetra(
          p, [](const Bytes& t) { return STX + t + ETX; }, Inteiro(Gramas(w), 6));
    case M::balSaturno: {
      Bytes t = Num(w, 1, 3);
      for (char& c : t)
        if (c >= '0' && c <= '9') c = static_cast<char>(0xB0 + (c - '0'));
      return PorLetra(
          p, [](const Bytes& x) { return x + "E" + CR; }, t);
    }
    case M::balAFTS: {
      Bytes t = Num(w, 1, 3);
      // The weight text is sent reversed: 1.250 becomes "052.1", which is then padded to seven
      // characters.
      Bytes inv(t.rbegin(), t.rend());
      return PorLetra(
          p, [](const Bytes& x) { return "X" + PadDireita(x, 7) + "XX"; }, inv);
    }
    case M::balMicheletti:
      if (!estavel) return kLixo;
      return "abc" + Num(w, 7, 3) + CR;
    case M::balAlfa:
      if (p.tipo == Leitura::Instavel) return "I   xxxxxx";
      if (p.tipo == Leitura::Negativo) return "N   xxxxxx";
      if (p.tipo == Leitura::Sobrecarga) return "S   xxxxxx";
      // A stable step sends hundredths in six digits: 1.250 becomes "abcd000125".
      return "abcd" + Inteiro(std::llround(w * 100), 6);
    case M::balMarelCG62XL:
      return PorLetra(
          p, [](const Bytes& t) { return STX + Bytes(13, '.') + t + CR; }, Num(w, 1, 3));
    case M::balWeightechWT1000:
      // The first byte flags instability. Negative and overload become kLixo, and the same holds
      // for the WT3000 form below.
      if (p.tipo == Leitura::Instavel) return "1" + Bytes(24, 'x');
      if (!estavel) return kLixo;
      return "0" + Bytes(17, 'x') + Num(w, 7, 3);
    case M::balWeightechWT3000_ABS:
      if (p.tipo == Leitura::Instavel) return "1" + Bytes(15, 'x');
      if (!estavel) return kLixo;
      return "0" + Bytes(6, 'x') + Num(w, 7, 3) + "xx";
    case M::balLibratek:
    case M::balLibratekWT3000IR: {
      // Libratek reads its weight at PosIni 7, PosFim 9; WT3000IR at 8..15.
      const Bytes peso = m == M::balLibratek ? "+" + Num(w, 8, 3) : " " + Num(w, 8, 3);
      switch (p.tipo) {
        case Leitura::Estavel:
          return "ST,GS," + peso + "kg" + CR + LF;
        case Leitura::Instavel:
          return "US,GS," + peso + "kg" + CR + LF;
        case Leitura::Negativo:
          // Negative reuses the OL head with an explicit minus. Overload falls to the default
          // below.
          return "OL,GS,-" + Num(w, 8, 3) + "kg" + CR + LF;
        default:
          return "OL,GS," + peso + "kg" + CR + LF;
      }
    }
    case M::balLucasTec: {
      if (p.tipo == Leitura::Sobrecarga) return kLixo;
      Bytes r;
      for (int i = 0; i < 4; ++i) {
        // Four lines per frame. An unstable step raises the net weight 0.1 kg per line, and a
        // negative step sets the tare to w + 1.
        double liquido = p.tipo == Leitura::Instavel ? w + 0.1 * i : w;
        double tara = p.tipo == Leitura::Negativo ? w + 1 : 0;
        r += STX + "NET " + Num(liquido, 7, 3) + "kg L " + Num(tara, 7, 3) + "kg T " +
             Num(liquido, 7, 3) + "kg B " + CR;
      }
      return r;
    }
    case M::balLider:
      if (p.tipo != Leitura::Estavel && p.tipo != Leitura::Instavel) return kLixo;
      {
        char buf[32];
        // Space-padded rather than zero-padded: 1.25 becomes "  1.250".
        std::snprintf(buf, sizeof buf, "%7.3f", w);
        return SOH + buf + (estavel ? "E" : "I") + STX;
      }
    case M::balPrecision: {
      char status = ' ';
      if (p.tipo == Leitura::Instavel)
        status = 'A';
      else if (p.tipo == Leitura::Negativo)
        status = 'H';
      else if (!estavel)
        return kLixo;
      return Bytes(1, status) + Inteiro(Gramas(w), 6) + CR;
    }
  }
  // Models not listed in the switch get kLixo.
  return kLixo;
}

// ---- server --------------------------------------------------------------

ServidorBalanca::ServidorBalanca(TRIRuBALModelo m, std::vector<Passo> roteiro, int intervaloMs)
    : fModelo(m), fRoteiro(std::move(roteiro)), fIntervalo(intervaloMs < 10 ? 10 : intervaloMs) {
  // Guarantees at least one step, so Proximo always has an element to index.
  if (fRoteiro.empty()) fRoteiro.push_back(Passo{});
  // Rodar polls the read end of this pipe; Parar writes one byte to end the loop.
  if (pipe(fDespertar) != 0) throw std::runtime_error("pipe");
}

ServidorBalanca::~ServidorBalanca() {
  Parar();
  close(fDespertar[0]);
  close(fDespertar[1]);
}

void ServidorBalanca::AbrirPty() {
  fMestre = posix_openpt(O_RDWR | O_NOCTTY);
  if (fMestre < 0 || grantpt(fMestre) != 0 || unlockpt(fMestre) != 0)
    throw std::runtime_error(std::string("pty: ") + std::strerror(errno));
  fCaminho = ptsname(fMestre);
  fEscravo = open(fCaminho.c_str(), O_RDWR | O_NOCTTY);
  if (fEscravo < 0) throw std::runtime_error("pty: " + fCaminho + ": " + std::strerror(errno));
  termios t{};
  tcgetattr(fEscravo, &t);
  // The slave is switched to raw mode, so bytes pass through the terminal without translation.
  cfmakeraw(&t);
  tcsetattr(fEscravo, TCSANOW, &t);
  // With the master non-blocking, a write that nobody drains fails with EAGAIN and EnviarProxima
  // drops the frame instead of blocking the thread.
  fcntl(fMestre, F_SETFL, fcntl(fMestre, F_GETFL) | O_NONBLOCK);
  // The thread is started only after every descriptor it uses is set.
  fThread = std::thread([this] { Rodar(); });
}

void ServidorBalanca::AbrirTcp(int port, const std::string& host) {
  fEscuta = socket(AF_INET, SOCK_STREAM, 0);
  int um = 1;
  setsockopt(fEscuta, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("tcp: endereco invalido " + host);
  if (bind(fEscuta, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fEscuta, 4) != 0)
    throw std::runtime_error(std::string("tcp: ") + std::strerror(errno));
  socklen_t n = sizeof a;
  // Reads back the bound port, so port 0 yields the one the system assigned for Porta().
  getsockname(fEscuta, reinterpret_cast<sockaddr*>(&a), &n);
  fPorta = ntohs(a.sin_port);
  fThread = std::thread([this] { Rodar(); });
}

void ServidorBalanca::Parar() {
  // The joinable check and the -1 resets let the destructor call this again after main already
  // has.
  if (fThread.joinable()) {
    char c = 0;
    (void)!write(fDespertar[1], &c, 1);
    fThread.join();
  }
  for (int* fd : {&fMestre, &fEscravo, &fEscuta}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

Passo ServidorBalanca::Proximo() {
  // Stays on the last step once reached. A script of [1.0, i] yields 1.0, then i on every later
  // call.
  Passo p = fRoteiro[fIndice];
  if (fIndice + 1 < fRoteiro.size()) ++fIndice;
  return p;
}

bool ServidorBalanca::EnviarProxima(int fd) {
  const Bytes q = Quadro(fModelo, Proximo());
  ++fEnviados;
  size_t feito = 0;
  while (feito < q.size()) {
    // MSG_NOSIGNAL keeps a closed TCP peer from raising SIGPIPE. On a pty master send fails with
    // ENOTSOCK, and the code falls back to write.
    ssize_t n = send(fd, q.data() + feito, q.size() - feito, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, q.data() + feito, q.size() - feito);
    // Returning true here discards the rest of the frame and keeps the connection.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // nobody reads: drop
    // An error or a zero-byte write returns false, so Rodar closes a TCP client.
    if (n <= 0) return false;
    feito += static_cast<size_t>(n);
  }
  return true;
}

void ServidorBalanca::Rodar() {
  const Bytes pedido = Pedido(fModelo);
  const bool continua = pedido.empty();
  // In TCP mode fMestre is -1, so the loop starts by waiting for a connection.
  int cliente = fMestre;  // pty: the master; TCP: the accepted client
  for (;;) {
    if (cliente < 0) {
      // Waits for a connection or for the wake-up byte. Only one client is served at a time.
      pollfd pf[2] = {{fEscuta, POLLIN, 0}, {fDespertar[0], POLLIN, 0}};
      if (poll(pf, 2, -1) < 0 && errno != EINTR) return;
      if (pf[1].revents) return;
      if (pf[0].revents) cliente = accept(fEscuta, nullptr, nullptr);
      continue;
    }
    pollfd pf[2] = {{cliente, POLLIN, 0}, {fDespertar[0], POLLIN, 0}};
    // A timeout is used only by streaming models; for them r == 0 means the interval has elapsed.
    int r = poll(pf, 2, continua ? fIntervalo : -1);
    if (r < 0 && errno != EINTR) return;
    if (pf[1].revents) break;
    bool fechou = false;
    if (r == 0 && continua) {
      fechou = !EnviarProxima(cliente);
    } else if (pf[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[512];
      ssize_t n = read(cliente, buf, sizeof buf);
      // On end-of-file or error a TCP client is closed. A pty master instead sleeps 10 ms so that
      // a repeated POLLHUP does not busy-loop.
      if (n <= 0 && !(n < 0 && errno == EAGAIN)) {
        fechou = fMestre < 0;  // a pty master without reader just waits
        if (!fechou) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Streaming models read incoming bytes and ignore them. For polled models, every request
      // byte gets one frame, so "PPP" in one read sends three frames.
      for (ssize_t i = 0; i < n && !continua; ++i) {
        if (buf[i] == pedido[0]) {
          ++fPedidos;
          if (!EnviarProxima(cliente)) fechou = true;
        }
      }
    }
    // Only a TCP client is closed, and the loop goes back to accept the next connection.
    if (fechou && fMestre < 0) {
      close(cliente);
      cliente = -1;
    }
  }
  // The pty master is not closed here; Parar closes it.
  if (fMestre < 0 && cliente >= 0) close(cliente);
}

}  // namespace zevo::scalesim
