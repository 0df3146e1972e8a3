#include "devices/device_lpt.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "devices/device.h"
#include "util/date_time.h"
#include "util/prazo.h"
#include "util/riru_util.h"

namespace zevo {

namespace {

// Everything one send needs, copied so that the sender thread depends on
// nothing else.
struct Alvo {
  std::string arquivo;
  std::string porta;
  bool stream = false;
  bool texto = false;  // a text-file port (not a port device)
  int chunk = 0;
  int intervalo = 0;
  std::string log;       // device log file, empty for none
  int timeoutMs = 3000;  // a port device that takes nothing this long fails
};

// "LPT1 (/dev/lp0)": the port name and the Linux path behind it when they
// differ.
std::string NomeComCaminho(const Alvo& a) {
  return a.porta == a.arquivo ? a.porta : a.porta + " (" + a.arquivo + ")";
}

void Log(const Alvo& a, const std::string& texto) {
  if (a.log.empty()) return;
  WriteLog(a.log, "-- " + FormatLogStamp(Now()) + " " + ToWin1252(texto));
}

bool ArquivoRegular(const std::string& nome) {
  struct stat st {};
  return ::stat(nome.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Existe(const std::string& nome) { return ::access(nome.c_str(), F_OK) == 0; }

// One open file; closed (and unlocked) when it goes out of scope.
class Arquivo {
 public:
  explicit Arquivo(const Alvo& a) : alvo_(a), stream_(a.stream) {
    const bool existe = a.texto && Existe(a.arquivo);
    int flags = O_CLOEXEC;
    if (!a.texto)
      flags |= O_WRONLY | O_NONBLOCK;  // a port device: never created or truncated; writes
                                       // are bounded by the time-out (Escrever)
    else if (a.stream)
      flags |= O_RDWR | (existe ? 0 : O_CREAT | O_TRUNC);
    else
      flags |= O_WRONLY | (existe ? O_APPEND : O_CREAT | O_TRUNC);
    fd_ = ::open(a.arquivo.c_str(), flags, 0666);
    if (fd_ < 0) Falhou(a, errno);
    if (a.stream) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd_);
        fd_ = -1;
        Falhou(a, e);
      }
      ::lseek(fd_, 0, SEEK_END);
    }
  }
  ~Arquivo() {
    if (fd_ >= 0) ::close(fd_);
  }
  Arquivo(const Arquivo&) = delete;
  Arquivo& operator=(const Arquivo&) = delete;

  void Escrever(const char* p, size_t n) {
    const Prazo prazo = Prazo::Em(alvo_.timeoutMs);
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A printer that takes nothing (off line, out of paper) fails the
        // send after the time-out instead of holding the thread for good.
        const int resta = prazo.Restante();
        if (resta > 0) {
          pollfd pfd{fd_, POLLOUT, 0};
          ::poll(&pfd, 1, resta);
          continue;
        }
        const std::string msg = "Porta " + NomeComCaminho(alvo_) + ": tempo esgotado ao gravar";
        if (stream_) throw EStreamError(msg);
        throw EInOutError(msg);
      }
      if (w <= 0) {
        std::string msg = std::strerror(w < 0 ? errno : EIO);
        if (stream_) throw EStreamError(msg);
        throw EInOutError(msg);
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

 private:
  [[noreturn]] void Falhou(const Alvo& a, int e) {
    if (a.stream) {
      if (!a.texto) throw EStreamError("Porta " + NomeComCaminho(a) + " não acessível");
      throw EStreamError(std::strerror(e));
    }
    throw EInOutError(std::strerror(e));
  }

  const Alvo& alvo_;
  int fd_ = -1;
  bool stream_;
};

void Enviar(const Alvo& a, const Bytes& s) {
  Arquivo f(a);
  const size_t chunk = a.chunk > 0 ? static_cast<size_t>(a.chunk) : s.size();
  for (size_t pos = 0; pos < s.size(); pos += chunk) {
    Log(a, "  BytesToSend:" + std::to_string(chunk));
    f.Escrever(s.data() + pos, std::min(chunk, s.size() - pos));
    if (a.intervalo > 0) {
      Log(a, "  Sleep(" + std::to_string(a.intervalo) + ")");
      std::this_thread::sleep_for(std::chrono::milliseconds(a.intervalo));
    }
  }
}

// Shared by the sender thread and the waiting side; the last holder frees it.
struct EstadoEnvio {
  std::atomic<int64_t> enviados{0};
  std::atomic<bool> terminar{false};
  std::atomic<bool> erro{false};
  std::atomic<bool> iniciou{false};
  std::mutex m;
  std::condition_variable cv;
  bool terminou = false;
};

}  // namespace

TRIRuDeviceLPT::TRIRuDeviceLPT(TRIRuDevice* AOwner) : TRIRuDeviceClass(AOwner) {}

std::string TRIRuDeviceLPT::NomeArquivoDe(const std::string& APorta) {
  const std::string& nome = APorta;
  std::string u = nome.substr(0, 5);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (u == "FILE:") return nome.substr(5);
  if (u.compare(0, 3, "LPT") == 0 && nome.size() > 3) {
    int n = 0;
    bool digitos = nome.size() <= 6;
    for (size_t i = 3; i < nome.size() && digitos; ++i) {
      if (nome[i] < '0' || nome[i] > '9') digitos = false;
      n = n * 10 + (nome[i] - '0');
    }
    if (digitos && n >= 1) return "/dev/lp" + std::to_string(n - 1);
  }
  return nome;
}

void TRIRuDeviceLPT::EnviarStringNormal(const Bytes& AString) {
  Alvo a{NomeArquivo(),
         fpPorta,
         fsUsarStream,
         Owner().DeviceType() != TRIRuDeviceType::dtParallel,
         Owner().SendBytesCount(),
         Owner().SendBytesInterval(),
         Owner().ArqLOG(),
         Owner().TimeOutMilissegundos()};
  Enviar(a, AString);
}

void TRIRuDeviceLPT::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
  TRIRuDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
  const std::string nome = NomeArquivo();
  GravaLog("  NomeArq: " + nome);
  // Only a regular file is emptied: a device node named as a path stays.
  if (Owner().IsTXTFilePort() && ArquivoRegular(nome)) {
    GravaLog("  DeleteFile(" + nome + ")");
    ::unlink(nome.c_str());
  }
  try {
    EnviarStringNormal({});
  } catch (const EStreamError& e) {
    DoException(std::make_exception_ptr(EStreamError(e.what())));
  } catch (const std::exception& e) {
    Falha(ExceptionTypeName(e) + ": " + e.what());
  }
}

void TRIRuDeviceLPT::Desconectar(bool IgnorarErros) {
  // The file is open only during a send: nothing is left to close.
  TRIRuDeviceClass::Desconectar(IgnorarErros);
}

void TRIRuDeviceLPT::EnviaString(const Bytes& AString) {
  GravaLog(std::string("  TRIRuDeviceLPT.EnviaString ") + (fsUsarThread ? " - UsarThread" : ""));
  if (!fsUsarThread) {
    try {
      EnviarStringNormal(AString);
    } catch (...) {
      DoException(std::current_exception());
    }
    return;
  }

  Alvo a{NomeArquivo(),
         fpPorta,
         fsUsarStream,
         Owner().DeviceType() != TRIRuDeviceType::dtParallel,
         Owner().SendBytesCount(),
         Owner().SendBytesInterval(),
         Owner().ArqLOG(),
         Owner().TimeOutMilissegundos()};
  auto estado = std::make_shared<EstadoEnvio>();
  std::thread([a, texto = AString, estado] {
    estado->iniciou = true;
    try {
      for (size_t pos = 0; pos < texto.size() && !estado->terminar; pos += 256) {
        Enviar(a, texto.substr(pos, 256));
        estado->enviados += 256;
      }
    } catch (...) {
      estado->erro = true;
    }
    std::lock_guard g(estado->m);
    estado->terminou = true;
    estado->cv.notify_all();
  }).detach();

  // Waits while the sender makes progress; it fails when a piece takes
  // longer than the device's time-out. The time a loaded machine takes to
  // start the thread does not count (up to kInicioThreadMs).
  int64_t visto = -1;
  Prazo peca = Prazo::Nunca();
  bool falhou = false;
  const Prazo inicio = Prazo::Em(static_cast<int>(kInicioThreadMs));
  std::unique_lock lk(estado->m);
  while (!estado->terminou) {
    const int64_t agora_enviados = estado->enviados;
    if (!estado->iniciou && !inicio.Venceu()) {
      visto = -1;
    } else if (agora_enviados != visto) {
      visto = agora_enviados;
      peca = Prazo::DoTimeout(GetTimeOutMilissegundos());
    }
    if (visto >= 0 && peca.Venceu()) {
      falhou = true;
      break;
    }
    estado->cv.wait_for(lk, std::chrono::milliseconds(200), [&] { return estado->terminou; });
  }
  lk.unlock();
  estado->terminar = true;
  if (falhou || estado->erro) {
    const std::string arquivo = NomeArquivo();
    Falha("Erro gravando em: " + fpPorta + (arquivo == fpPorta ? "" : " (" + arquivo + ")") + " ");
  }
}

}  // namespace zevo
