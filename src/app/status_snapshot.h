#pragma once
// The server's state as plain values, for the status page.
//
// StatusServidor is a value: once built it is never changed, so any thread may
// read a published one. The main loop builds it (ColetorStatus, main thread
// only) and hands it to a PublicadorStatus; the status page's threads take the
// latest one. Publishing and taking swap one shared_ptr under a mutex that is
// held for the swap alone: no terminal's work ever waits on the page.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/status_historico.h"
#include "runtime/main_thread_capability.h"
#include "terminal/linhas_recentes.h"

namespace zevo {

class TFrmPrincipal;
class Metricas;

struct TerminalStatus {
  std::string Endereco;
  std::string Modelo;
  std::string Estado;  // the dialog step "1" to "4" (empty: none yet)
  std::string Etapa;   // its name: "Operador", "Comanda", "Item", "Quantidade"
  int32_t Operador = 0;
  int32_t Comanda = 0;
  double SegundosUltimaTecla = -1;  // -1: no key since it connected
  // The terminal's display as the server drew it: one UTF-8 text per row,
  // each as wide as the display; empty without a protocol.
  std::vector<std::string> Tela;
  int CursorLinha = 0;   // 1-based; 0 when there is no display
  int CursorColuna = 0;  // 1-based; one past the last column after a full row
  // Its recent communication-log lines (shared with its connection; read
  // from any thread).
  std::shared_ptr<const LinhasRecentes> Linhas;
};

struct BancoStatus {
  int Conectado = -1;  // -1 unknown, 0 no, 1 yes
  std::string UltimoErro;
  std::string UltimoErroEm;     // "dd/mm/yyyy hh:nn:ss", empty when none
  std::string UltimaReconexao;  // same format, empty when none
  uint64_t Erros = 0;
  uint64_t Reconexoes = 0;
};

struct StatusServidor {
  std::string Versao;
  std::string GeradoEm;  // "dd/mm/yyyy hh:nn:ss"
  int64_t SegundosAtivo = 0;
  bool Ativo = false;  // the terminal server listens
  std::string Porta;
  std::string Modelo;
  std::vector<TerminalStatus> Terminais;
  BancoStatus Banco;
  uint64_t ComandasHoje = 0;            // distinct tables that got an order line today
  uint64_t ItensHoje = 0;               // order lines recorded today
  std::vector<std::string> Log;         // the last window-log lines, oldest first
  std::vector<MinutoStatus> Historico;  // the last hour, minute by minute, oldest first
};

// The name of a dialog step ("1" -> "Operador", ...); empty when unknown.
std::string NomeEtapa(const std::string& estado);

// Holds the latest published snapshot. Any thread.
class PublicadorStatus {
 public:
  void Publicar(std::shared_ptr<const StatusServidor> s);
  // The latest snapshot, or nullptr before the first one.
  std::shared_ptr<const StatusServidor> Atual() const;

 private:
  mutable std::mutex m_;
  std::shared_ptr<const StatusServidor> atual_;
};

// Builds snapshots of one controller. Main thread only, like the controller.
// Instalar() wraps the terminal server's data handler to note each terminal's
// last key (and count keys in the metrics); the wrapper keeps its own state
// alive, so the collector may go before the controller.
class ColetorStatus {
 public:
  static constexpr size_t kLinhasLog = 50;

  ColetorStatus(TFrmPrincipal& frm, Metricas& metricas, std::string versao);
  // Wraps the data handler set up by the dialog (call after constructing the
  // controller, before the server receives keys).
  void Instalar() MAIN_THREAD_ONLY;
  StatusServidor Coletar() const MAIN_THREAD_ONLY;

 private:
  using Relogio = std::chrono::steady_clock;
  struct Teclas {
    std::map<std::string, Relogio::time_point> Ultima;
  };
  TFrmPrincipal& frm_;
  Metricas& metricas_;
  std::string versao_;
  Relogio::time_point inicio_ = Relogio::now();
  std::shared_ptr<Teclas> teclas_ = std::make_shared<Teclas>();
};

}  // namespace zevo
