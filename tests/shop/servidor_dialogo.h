#pragma once
// The order-taking dialog wired as the server program wires it, without the
// window's controller around it: the database workers on a connection's
// parameters, a terminal server on a free loopback port and the dialog
// between them. What the controller would show in its window log (database,
// pre-sale and dialog lines) is kept in Log().
//
// Main thread only: the test's thread, with its EventLoop created first.
#include <memory>
#include <string>
#include <vector>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "shop/banco_pedidos.h"
#include "shop/dialogo_terminais.h"
#include "terminal/zevo.h"
#include "test_support/free_port.h"
#include "util/bytes.h"

namespace zevo::test_support {

// Empties the tables the dialog writes (order lines and pre-sales), so each
// test starts from tables without lines.
inline void EsvaziarMesas(TSQLConnection& conexao) {
  for (const char* t : {"TBCOMANDA_DETALHE", "PRE_VENDA_DETALHE", "PRE_VENDA_CABECALHO"}) {
    TSQLQuery q(conexao);
    q.SetSQL(std::string("DELETE FROM ") + t);
    q.ExecSQL();
  }
}

struct OpcoesServidorDialogo {
  TRIRuZEvoModelo Modelo = TRIRuZEvoModelo::mtrVT100;
  int TimeOut = 5000;          // the terminals' answer time-out (ms)
  int TempoTravaSegundos = 1;  // how long a transaction waits for a lock
  int ConexoesBanco = 4;       // database workers (the program's default)
  // Weighing at the table, as the settings file gives it ("" leaves it off).
  std::string BalancaModelo;
  std::string BalancaSerial;
  std::string ArquivoLog;  // the communication log; "" writes none
};

class ServidorDialogo {
 public:
  // Starts the database workers, then listens: the terminals may connect
  // once this returns.
  ServidorDialogo(const TSQLConnection& conexao, const OpcoesServidorDialogo& op)
      : porta_(FreePort()) {
    OpcoesBanco banco;
    banco.Parametros = conexao.Params();
    banco.TempoTravaSegundos = op.TempoTravaSegundos;
    banco.Conexoes = op.ConexoesBanco;
    banco_ = std::make_unique<BancoPedidos>(std::move(banco));
    banco_->OnLog = [this](const std::string& l) { log_.push_back(l); };
    zevo_ = std::make_unique<TRIRuZEvo>();
    zevo_->SetArqLog(op.ArquivoLog);
    zevo_->SetIP("127.0.0.1");
    zevo_->SetEchoMode(TRIRuZEvoEchoMode::mdeNormal);
    zevo_->SetPasswordChar('\0');
    zevo_->SetTerminadorBalanca("#3");
    banco_->OnLogPreVenda = [this](const std::string& l) {
      log_.push_back(l);
      zevo_->GravaLog(ToWin1252(l), false);
    };
    dialogo_ = std::make_unique<DialogoTerminais>(*zevo_, *banco_);
    dialogo_->OnLog = [this](const std::string& l) { log_.push_back(l); };
    dialogo_->Ligar();
    banco_->Iniciar();
    zevo_->SetModelo(op.Modelo);
    zevo_->SetPort(std::to_string(porta_));
    zevo_->SetTimeOut(op.TimeOut);
    dialogo_->ConfigurarBalanca(op.BalancaModelo, op.BalancaSerial);
    zevo_->Ativar();
  }
  ~ServidorDialogo() { Parar(); }
  ServidorDialogo(const ServidorDialogo&) = delete;
  ServidorDialogo& operator=(const ServidorDialogo&) = delete;

  int Porta() const { return porta_; }
  DialogoTerminais& Dialogo() { return *dialogo_; }
  TRIRuZEvo& ZEvo() { return *zevo_; }
  // The log lines so far, one per line.
  std::string Log() const {
    std::string s;
    for (const std::string& l : log_) s += l + "\n";
    return s;
  }

  // Closes as the program does: the terminal server first (its disconnect
  // notices still find the dialog), then the dialog, then the workers.
  void Parar() {
    if (parado_) return;
    parado_ = true;
    zevo_->Desativar();
    dialogo_->Desligar();
    banco_->Parar();
    banco_->OnLog = nullptr;
    banco_->OnLogPreVenda = nullptr;
  }

 private:
  int porta_;
  std::vector<std::string> log_;
  std::unique_ptr<BancoPedidos> banco_;  // outlives the dialog
  std::unique_ptr<TRIRuZEvo> zevo_;
  std::unique_ptr<DialogoTerminais> dialogo_;
  bool parado_ = false;
};

}  // namespace zevo::test_support
