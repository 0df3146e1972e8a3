/*
 * Builds the page's snapshots, holds the latest one, and records when each terminal last sent a
 * key. Instalar is called once: it wraps the terminal server's data handler, so that each key
 * stamps a time in a map kept in a shared_ptr. Coletar runs on the main thread. It copies the
 * form's fields, the dialog's terminals and their displays, the metrics and the tail of the window
 * log into a new StatusServidor. It also cuts the key map down to the connected terminals. The
 * caller hands that value to PublicadorStatus::Publicar, and the page's threads read it through
 * Atual.
 */
#include "app/status_snapshot.h"

#include "app/principal.h"
#include "runtime/main_thread.h"
#include "shop/dialogo_terminais.h"
#include "terminal/zevo.h"
#include "util/date_time.h"
#include "util/metricas.h"

namespace zevo {
namespace {

// Date and time of t joined by one space.
std::string DataHora(std::chrono::system_clock::time_point t) {
  return FormatData(t) + " " + FormatHora(t);
}

}  // namespace

// Any other value, the empty one included, gives "" (no step yet).
std::string NomeEtapa(const std::string& estado) {
  if (estado == "1") return "Operador";
  if (estado == "2") return "Comanda";
  if (estado == "3") return "Item";
  if (estado == "4") return "Quantidade";
  return "";
}

// Readers that took the old pointer from Atual keep it alive until they drop it.
void PublicadorStatus::Publicar(std::shared_ptr<const StatusServidor> s) {
  std::lock_guard<std::mutex> l(m_);
  atual_.swap(s);
  // The old snapshot (now in s) is freed after the lock is released.
}

// Copies the pointer under the lock, so the caller can read the snapshot without the lock, since a
// snapshot is never changed.
std::shared_ptr<const StatusServidor> PublicadorStatus::Atual() const {
  std::lock_guard<std::mutex> l(m_);
  return atual_;
}

ColetorStatus::ColetorStatus(TFrmPrincipal& frm, Metricas& metricas, std::string versao)
    : frm_(frm), metricas_(metricas), versao_(std::move(versao)) {}

void ColetorStatus::Instalar() {
  AssertMainThread("ColetorStatus::Instalar");
  TRIRuZEvo& zevo = frm_.RIRuZEvo1();
  // The wrapper captures copies of the previous handler and of the teclas_ pointer, plus a raw
  // pointer to the metrics, and not this, so it outlives the collector but needs the metrics to
  // stay alive.
  auto anterior = zevo.OnRecebeDados;
  auto teclas = teclas_;
  Metricas* metricas = &metricas_;
  zevo.OnRecebeDados = [anterior, teclas, metricas](const std::string& ip, const Bytes& dados,
                                                    TRIRuZEvoEchoMode& eco) {
    metricas->Tecla();
    // A new address is only added while the map holds fewer than 100000 entries; beyond that, its
    // keys go unstamped until Coletar prunes the map.
    auto it = teclas->Ultima.find(ip);
    if (it != teclas->Ultima.end())
      it->second = Relogio::now();
    else if (teclas->Ultima.size() < 100000)  // pruned to the connected ones on each collect
      teclas->Ultima.emplace(ip, Relogio::now());
    // The previous handler still gets every call, after the key is counted and stamped.
    if (anterior) anterior(ip, dados, eco);
  };
}

StatusServidor ColetorStatus::Coletar() const {
  AssertMainThread("ColetorStatus::Coletar");
  StatusServidor s;
  auto agora = Relogio::now();
  s.Versao = versao_;
  s.GeradoEm = DataHora(std::chrono::system_clock::now());
  // Uptime uses the steady clock from construction, while GeradoEm uses wall-clock time.
  s.SegundosAtivo = std::chrono::duration_cast<std::chrono::seconds>(agora - inicio_).count();
  TRIRuZEvo& zevo = frm_.RIRuZEvo1();
  s.Ativo = zevo.Ativo();
  s.Porta = frm_.Campos().edPorta;
  const auto& modelos = TFrmPrincipal::ListaModelos();
  int m = frm_.Campos().cbModelo;
  // An index out of range, such as -1 with nothing selected, leaves the model empty.
  s.Modelo = m >= 0 && m < static_cast<int>(modelos.size()) ? modelos[m] : "";

  DialogoTerminais& dialogo = frm_.Dialogo();
  std::map<std::string, std::string> estados;
  for (const auto& e : dialogo.cdsEst()) estados[e.IP] = e.ESTADO;
  std::map<std::string, Relogio::time_point> vistos;
  for (const auto& c : dialogo.clbConectados()) {
    TerminalStatus t;
    t.Endereco = c.Texto;
    t.Modelo = s.Modelo;
    // The connected list's text is the address used to look up the step, the terminal data, the
    // connection and the key time.
    auto e = estados.find(c.Texto);
    if (e != estados.end()) t.Estado = e->second;
    t.Etapa = NomeEtapa(t.Estado);
    if (const TTerminalData* d = dialogo.Terminal(c.Texto)) {
      t.Operador = d->Operador;
      t.Comanda = d->Comanda;
    }
    if (const TRIRuZEvoConexao* conexao = zevo.Conexoes().GetConexao(c.Texto)) {
      if (const tela::Terminal* term = conexao->Tela()) {
        const tela::Display& d = term->display();
        for (int r = 0; r < d.Rows(); ++r) t.Tela.push_back(d.RowText(r));
        // The display's zero-based cursor becomes 1-based, so row 0 is shown as 1.
        t.CursorLinha = d.CursorRow() + 1;
        t.CursorColuna = d.CursorCol() + 1;
      }
      t.Linhas = conexao->Linhas();
    }
    auto k = teclas_->Ultima.find(c.Texto);
    if (k != teclas_->Ultima.end()) {
      t.SegundosUltimaTecla = std::chrono::duration<double>(agora - k->second).count();
      // Only connected terminals that have a key are copied, and the swap below drops every other
      // address.
      vistos.insert(*k);
    }
    s.Terminais.push_back(std::move(t));
  }
  // Forget the keys of terminals that are gone.
  teclas_->Ultima.swap(vistos);

  s.Banco.Conectado = metricas_.EstadoBanco();
  auto erro = metricas_.UltimoErroBanco();
  s.Banco.UltimoErro = erro.Mensagem;
  if (!erro.Mensagem.empty()) s.Banco.UltimoErroEm = DataHora(erro.Em);
  auto rec = metricas_.UltimaReconexao();
  // A zero time since the epoch means no reconnection was recorded, and the field stays empty.
  if (rec.time_since_epoch().count() != 0) s.Banco.UltimaReconexao = DataHora(rec);
  s.Banco.Erros = metricas_.ErrosBanco();
  s.Banco.Reconexoes = metricas_.Reconexoes();
  auto hoje = metricas_.Hoje();
  s.ItensHoje = hoje.Itens;
  s.ComandasHoje = hoje.Comandas;

  const auto& log = frm_.Memo1();
  // With 120 log lines, n is 50 and the last 50 are copied oldest first; with 10 lines, all 10 are
  // copied.
  size_t n = log.size() < kLinhasLog ? log.size() : kLinhasLog;
  s.Log.assign(log.end() - static_cast<std::ptrdiff_t>(n), log.end());
  return s;
}

}  // namespace zevo
