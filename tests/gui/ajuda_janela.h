#pragma once
// Shared pieces of the window tests: a fixture with a Qt hand-over, a
// controller with its settings and log files in a temporary folder, and the
// window with its message boxes recorded instead of shown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <ostream>
#include <string>

#include "app/principal.h"
#include "gui/janela_principal.h"
#include "gui/qt_dispatcher.h"
#include "test_support/free_port.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace zevo::teste {

class JanelaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    opcoes_.ArquivoConfiguracao = Caminho("zevo.ini");
    opcoes_.ArquivoLog = Caminho("_RIRuZEvo.log");
    porta_ = test_support::FreePort();
    ASSERT_GT(porta_, 0);
  }
  void TearDown() override {
    ConfirmarThreadPrincipal("TearDown");
    if (frm_) frm_->FormDestroy();
    janela_.reset();
    frm_.reset();
  }

  std::string Caminho(const char* nome) const { return dir_.filePath(nome).toStdString(); }

  // Writes the settings file with the free port and the given time-out.
  void EscreverConfiguracao(const std::string& corpo) {
    QFile f(QString::fromStdString(opcoes_.ArquivoConfiguracao));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(corpo.c_str());
  }
  void EscreverConfiguracaoPadrao() {
    EscreverConfiguracao("[Micro]\r\nModelo=mtrVT100\r\nPorta=" + std::to_string(porta_) +
                         "\r\nEcho=mdeNormal\r\nTime=5000\r\nGrava=1\r\n");
  }

  void Criar(size_t max_linhas = 10000) {
    opcoes_.MaxLinhasLog = max_linhas;
    frm_ = std::make_unique<TFrmPrincipal>(opcoes_);
    janela_ = std::make_unique<JanelaPrincipal>(*frm_, max_linhas);
    janela_->SetCaixasGravadas(true);
  }

  template <class T>
  T* W(const char* nome) {
    T* w = janela_->findChild<T*>(QString::fromLatin1(nome));
    EXPECT_NE(w, nullptr) << nome;
    return w;
  }

  QStringList LinhasLog() {
    auto* memo = W<QPlainTextEdit>("Memo1");
    QString t = memo->toPlainText();
    return t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
  }

  QtDispatcher despachante_;
  QTemporaryDir dir_;
  OpcoesPrincipal opcoes_;
  int porta_ = 0;
  std::unique_ptr<TFrmPrincipal> frm_;
  std::unique_ptr<JanelaPrincipal> janela_;
};

}  // namespace zevo::teste
