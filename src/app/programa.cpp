#include "app/programa.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "runtime/event_loop.h"
#include "shop/data_module.h"
#include "shop/demo_database.h"

namespace zevo {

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
         "  --help            mostra esta ajuda\n";
}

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
  modulo->OnLog = [](const std::string& l) { std::cout << l << std::endl; };
  try {
    modulo->DataModuleCreate();
  } catch (const std::exception& e) {
    // The connection file exists but cannot be read: say so and go on.
    std::cerr << "zevo: " << e.what() << "\n";
  }
  principal.Conexao = &modulo->Conexao;
  return true;
}

namespace {

class VisaoConsole : public VisaoPrincipal {
 public:
  void LogAdicionado(const std::string& linha) override { std::cout << linha << std::endl; }
  void MostrarErro(const std::string& texto) override {
    std::cout << "ERRO: " << texto << std::endl;
  }
  void MostrarAviso(const std::string& texto, const std::string& titulo) override {
    std::cout << titulo << ": " << texto << std::endl;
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
  VisaoConsole visao;
  int codigo = 0;
  {
    TFrmPrincipal frm(principal);
    frm.SetVisao(&visao);
    std::thread vigia([&] {
      int sig = 0;
      sigwait(&sinais, &sig);
      if (sig != 0) loop.Quit();
    });
    frm.FormCreate();
    std::cout << "Servidor em execução (Ctrl+C encerra)." << std::endl;
    loop.Run();
    std::cout << "Encerrando..." << std::endl;
    frm.FormDestroy();
    // Wakes the watcher when the loop ended for another reason.
    pthread_kill(vigia.native_handle(), SIGTERM);
    vigia.join();
    // Let connection threads hand over their last notices.
    loop.RunFor(50);
  }
  return codigo;
}

}  // namespace zevo
