#include "app/programa.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "app/servico.h"
#include "app/status_servico.h"
#include "runtime/event_loop.h"
#include "shop/data_module.h"
#include "shop/demo_database.h"
#include "util/date_time.h"
#include "util/log_writer.h"
#include "util/metricas.h"

#ifndef ZEVO_VERSAO
#define ZEVO_VERSAO "0.0.0"
#endif

namespace zevo {
namespace {

// A line for standard output: stamped with the date and time, unless journald
// reads it and stamps it itself.
std::string LinhaConsole(const std::string& linha) {
  static const bool journal = SaidaNoJournal();
  if (journal) return linha;
  auto agora = Now();
  return FormatData(agora) + " " + FormatHora(agora) + " " + linha;
}

// Standard output has a log writer of its own (never destroyed, like the
// process-wide one): a reader that stops taking lines (a full pipe, a stalled
// journald) holds neither the main loop nor the communication log's lines.
LogWriter& SaidaPadrao() {
  static LogWriter* w = new LogWriter();
  return *w;
}

void Console(const std::string& linha, const std::string& prefixo = "") {
  SaidaPadrao().Escrever(LogWriter::kSaidaPadrao, prefixo + LinhaConsole(linha));
}

// How long the end of a headless run waits for standard output to take the
// last lines.
constexpr int kEsperaSaidaMs = 1000;

}  // namespace

std::string TextoAjuda() {
  return "Uso: zevo [opções]\n"
         "Servidor de microterminais Kelvarin.\n"
         "\n"
         "  --headless        roda sem janela; o log vai para a saída padrão\n"
         "                    (SIGINT/SIGTERM encerram)\n"
         "  --demo DIR        cria em DIR (se ainda não existir) um banco Firebird de\n"
         "                    demonstração com seu arquivo de conexão, e o usa\n"
         "  --config ARQ      arquivo de configurações (padrão: zevo.ini ao lado do\n"
         "                    executável; com --demo, DIR/zevo.ini)\n"
         "  --conexao ARQ     arquivo de conexão com o banco (padrão:\n"
         "                    /etc/kelvarin10/Conexao.txt)\n"
         "  --log ARQ         log de comunicação (padrão: _RIRuZEvo.log)\n"
         "  --check           lê as configurações e a conexão, conecta ao banco,\n"
         "                    mostra o que encontrou e sai (0: tudo certo)\n"
         "  --version         mostra a versão\n"
         "  --help            mostra esta ajuda\n";
}

std::string TextoVersao() { return std::string("zevo ") + ZEVO_VERSAO + "\n"; }

OpcoesPrograma LerLinhaDeComando(int argc, char** argv) {
  OpcoesPrograma op;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto valor = [&](std::string& destino) {
      if (i + 1 >= argc) {
        op.Erro = "Falta o valor de " + a;
        return;
      }
      destino = argv[++i];
    };
    if (a == "--headless")
      op.Headless = true;
    else if (a == "--help" || a == "-h")
      op.Ajuda = true;
    else if (a == "--version")
      op.Versao = true;
    else if (a == "--check")
      op.Verificar = true;
    else if (a == "--config")
      valor(op.Config);
    else if (a == "--conexao")
      valor(op.Conexao);
    else if (a == "--demo")
      valor(op.Demo);
    else if (a == "--log")
      valor(op.Log);
    else
      op.Erro = "Opção desconhecida: " + a;
    if (!op.Erro.empty()) break;
  }
  return op;
}

bool PrepararDados(const OpcoesPrograma& op, OpcoesPrincipal& principal, std::string& erro) {
  std::string conexao = op.Conexao;
  principal.ArquivoConfiguracao = op.Config;
  principal.ArquivoLog = op.Log;
  if (!op.Demo.empty()) {
    try {
      std::string arquivo = CriarBancoDemo(op.Demo);
      if (conexao.empty()) conexao = arquivo;
    } catch (const std::exception& e) {
      erro = std::string("Não foi possível criar o banco de demonstração: ") + e.what();
      return false;
    }
    if (principal.ArquivoConfiguracao.empty())
      principal.ArquivoConfiguracao = (std::filesystem::path(op.Demo) / "zevo.ini").string();
  }
  static std::unique_ptr<TDataModule1> modulo;
  modulo = std::make_unique<TDataModule1>(conexao.empty() ? std::string(kArquivoConexaoPadrao)
                                                          : conexao);
  modulo->OnLog = [](const std::string& l) { Console(l); };
  try {
    modulo->DataModuleCreate();
  } catch (const std::exception& e) {
    // The connection file exists but cannot be read: say so and go on.
    std::cerr << "zevo: " << e.what() << "\n";
  }
  Metricas::Global().BancoConectado(modulo->Conexao.Connected());
  principal.Conexao = &modulo->Conexao;
  return true;
}

namespace {

class VisaoConsole : public VisaoPrincipal {
 public:
  void LogAdicionado(const std::string& linha) override { Console(linha); }
  void MostrarErro(const std::string& texto) override {
    // "<3>" marks the line as an error for journald.
    Console("ERRO: " + texto, SaidaNoJournal() ? "<3>" : "");
  }
  void MostrarAviso(const std::string& texto, const std::string& titulo) override {
    Console(titulo + ": " + texto);
  }
};

}  // namespace

void BloquearSinaisDeParada() {
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int ExecutarHeadless(const OpcoesPrincipal& principal) {
  // SIGINT and SIGTERM are taken by one thread with sigwait; every other
  // thread inherits the blocked mask, as BloquearSinaisDeParada ran first.
  BloquearSinaisDeParada();
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);

  EventLoop loop;
  // This thread runs the loop: the main thread from here on.
  ConfirmarThreadPrincipal("ExecutarHeadless");
  VisaoConsole visao;
  int codigo = 0;
  {
    TFrmPrincipal frm(principal);
    frm.SetVisao(&visao);
    ServicoStatus servico(frm);
    servico.Preparar();
    std::thread vigia([&] {
      int sig = 0;
      sigwait(&sinais, &sig);
      if (sig != 0) loop.Quit();
    });
    bool ativo = frm.FormCreate();
    servico.Iniciar();
    if (ativo) {
      Console("Servidor em execução (Ctrl+C encerra).");
      size_t n = frm.clbConectados().size();
      NotificarPronto("Escutando porta " + frm.Campos().edPorta + "; " + std::to_string(n) +
                      (n == 1 ? " terminal conectado" : " terminais conectados"));
      loop.Run();
    } else {
      // Nobody can press "Ativar" here: a server that does not listen serves
      // nobody, so it ends with the reason (under systemd, which then tries
      // again, and anywhere else).
      NotificarStatus("Servidor não ativado: " + frm.ErroAtivacao());
      std::cerr << "zevo: servidor não ativado: " << frm.ErroAtivacao() << "\n";
      codigo = kSaidaNaoAtivado;
    }
    NotificarParando();
    Console("Encerrando...");
    servico.Parar();
    frm.FormDestroy();
    // Wakes the watcher when the loop ended for another reason.
    pthread_kill(vigia.native_handle(), SIGTERM);
    vigia.join();
    // Let connection threads hand over their last notices.
    loop.RunFor(50);
  }
  // What is still queued for standard output, unless nobody takes it.
  SaidaPadrao().Esvaziar(kEsperaSaidaMs);
  return codigo;
}

}  // namespace zevo
