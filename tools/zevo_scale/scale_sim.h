#pragma once
// A simulated retail scale for any of the scale models: what it answers (or
// streams) for a scripted reading, and a server that speaks it on a
// pseudo-terminal or a TCP port.
//
// Threads. RoteiroBalanca and Quadro are pure. ServidorBalanca runs one
// thread of its own; its public calls are for the thread that created it.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scales/bal_modelo.h"
#include "util/bytes.h"

namespace zevo::scalesim {

enum class Leitura { Estavel, Instavel, Negativo, Sobrecarga, Lixo, Silencio };

struct Passo {
  Leitura tipo = Leitura::Estavel;
  double peso = 0;  // kilograms, for Estavel (and as the shown weight otherwise)
};

// Parses a script: readings separated by ',' or blanks. A number ("1.250" or
// "1,250" is not allowed: use '.') is a stable weight; the words instavel (i),
// negativo (n), sobrecarga (s), lixo (g) and silencio (x) the other readings.
// False (with a message in erro) for anything else or an empty script.
bool LerRoteiro(const std::string& texto, std::vector<Passo>& passos, std::string& erro);

// The request bytes the model's scale waits for; empty for a scale that
// streams its readings without being asked.
Bytes Pedido(TRIRuBALModelo m);
// Whether the scale streams (sends a reading every interval unasked).
bool Continua(TRIRuBALModelo m);
// The bytes the scale sends for one reading: one frame, or for the models
// that read several frames per request (Toledo 2180/Ti420: five; LucasTec:
// four) all of them. Silencio gives nothing. A reading the model has no way
// to express (say, unstable on a Magna) is sent as garbage.
Bytes Quadro(TRIRuBALModelo m, const Passo& p);
// What the model's reading returns for a stable weight w as Quadro sends it:
// w itself, except for the Toledo 9091 8530 8540 (its whole number of grams).
double PesoEsperado(TRIRuBALModelo m, double w);

// Serves one model on a pseudo-terminal (AbrirPty; the slave path is then
// Caminho()) or on a loopback TCP port (AbrirTcp; one client at a time).
// Each request received is answered with the next reading of the script; a
// streaming model sends the next reading every IntervaloMs. The last reading
// of the script repeats for ever.
class ServidorBalanca {
 public:
  ServidorBalanca(TRIRuBALModelo m, std::vector<Passo> roteiro, int intervaloMs = 100);
  ~ServidorBalanca();
  ServidorBalanca(const ServidorBalanca&) = delete;
  ServidorBalanca& operator=(const ServidorBalanca&) = delete;

  // Raises std::runtime_error when the pty or the port cannot be opened.
  void AbrirPty();
  // port 0 takes a free one; Porta() tells which.
  void AbrirTcp(int port, const std::string& host = "127.0.0.1");
  void Parar();

  const std::string& Caminho() const { return fCaminho; }
  int Porta() const { return fPorta; }
  // Requests recognised and readings sent so far (any thread).
  int Pedidos() const { return fPedidos.load(); }
  int Enviados() const { return fEnviados.load(); }

 private:
  void Rodar();
  // Sends the next reading on fd; false when the peer is gone.
  bool EnviarProxima(int fd);
  Passo Proximo();

  TRIRuBALModelo fModelo;
  std::vector<Passo> fRoteiro;
  size_t fIndice = 0;
  int fIntervalo;
  int fMestre = -1;   // pty master
  int fEscravo = -1;  // kept open so the master never sees a hang-up
  int fEscuta = -1;   // TCP listening socket
  int fDespertar[2] = {-1, -1};
  std::string fCaminho;
  int fPorta = 0;
  std::atomic<int> fPedidos{0};
  std::atomic<int> fEnviados{0};
  std::thread fThread;
};

}  // namespace zevo::scalesim
