// The window over the real controller: the settings file round trip, and the
// lists and grids following a terminal on loopback.
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

#include "gui/ajuda_janela.h"
#include "termsim/sim_terminal.h"

namespace zevo::teste {
namespace {

using JanelaServidor = JanelaFixture;

// Counts the lines that begin with the prefix. The tests use it on the log to count "Escutando
// porta: " lines, one per time the server starts listening.
int ContarPrefixo(const QStringList& linhas, const QString& prefixo) {
  int n = 0;
  for (const auto& l : linhas)
    if (l.startsWith(prefixo)) ++n;
  return n;
}

// The empty Time= makes FormCreate report failure, so the window must show itself with one error
// box and unset controls. Filling the controls and clicking Button1 must then save the file and
// start listening once. A rebuilt window and controller must read every value back and start
// hidden.
TEST_F(JanelaServidor, FirstStartWithoutSettingsThenSalvarAndStartAgain) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  // Settings with an empty time-out: "Ativar" stops at the conversion and the
  // window opens instead of hiding.
  EscreverConfiguracao("[Micro]\r\nModelo=\r\nPorta=\r\nEcho=\r\nTime=\r\n");
  Criar();
  // FormCreate returns whether the server came up. It is false here because the empty time-out
  // stops activation.
  bool ativo = frm_->FormCreate();
  EXPECT_FALSE(ativo);
  janela_->SetBandejaDisponivel(true);
  // Iniciar takes the FormCreate result. The tray availability is set before it because, with the
  // tray available, a failed start leaves the window visible (asserted here) and a good start
  // leaves it hidden (asserted further down).
  janela_->Iniciar(ativo);
  EXPECT_TRUE(janela_->isVisible());
  ASSERT_EQ(janela_->Caixas().size(), 1u);
  EXPECT_EQ(janela_->Caixas()[0].tipo, JanelaPrincipal::TipoCaixa::Erro);
  // The empty Modelo= matches no entry, so the combo stays at -1.
  EXPECT_EQ(W<QComboBox>("cbModelo")->currentIndex(), -1);
  EXPECT_EQ(W<QLineEdit>("edPorta")->text(), QString());
  // Clearing here makes the next size check count only the boxes raised by the save.
  janela_->LimparCaixas();

  const QString porta = QString::number(porta_);
  // The file check below ties these choices to their saved text: model index 3 is written as
  // mtrPMTG, echo index 1 as mdeNone, and the pre-sale radio as Grava=2.
  W<QComboBox>("cbModelo")->setCurrentIndex(3);
  W<QLineEdit>("edPorta")->setText(porta);
  W<QComboBox>("cbEchoMode")->setCurrentIndex(1);
  W<QLineEdit>("edTimeout")->setText(QStringLiteral("4000"));
  W<QRadioButton>("rbPreVenda")->setChecked(true);
  W<QPushButton>("Button1")->click();

  ASSERT_EQ(janela_->Caixas().size(), 1u);
  EXPECT_EQ(janela_->Caixas()[0].tipo, JanelaPrincipal::TipoCaixa::Aviso);
  EXPECT_EQ(janela_->Caixas()[0].texto, QStringLiteral("Configurações Salvas com Sucesso..."));
  EXPECT_EQ(janela_->Caixas()[0].titulo, QStringLiteral("Aviso do Sistema"));
  // Exactly one listening line: the save itself brought the server up on the chosen port.
  EXPECT_EQ(ContarPrefixo(LinhasLog(), "Escutando porta: " + porta), 1);

  QFile f(QString::fromStdString(opcoes_.ArquivoConfiguracao));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The file is read as Latin-1 bytes. Every line checked below is plain ASCII, so the decoding
  // does not affect the match.
  const QString arquivo = QString::fromLatin1(f.readAll());
  for (const QString& linha :
       {QStringLiteral("[Micro]"), QStringLiteral("Modelo=mtrPMTG"), "Porta=" + porta,
        QStringLiteral("Echo=mdeNone"), QStringLiteral("Time=4000"), QStringLiteral("Grava=2")})
    EXPECT_TRUE(arquivo.contains(linha)) << linha.toStdString() << " in " << arquivo.toStdString();

  // A new start reads the same settings back and the server comes up.
  frm_->FormDestroy();
  // FormDestroy runs first, then the window and then the controller are released, so Criar builds
  // both afresh over the same settings file.
  janela_.reset();
  frm_.reset();
  Criar();
  ativo = frm_->FormCreate();
  EXPECT_TRUE(ativo);
  janela_->SetBandejaDisponivel(true);
  janela_->Iniciar(ativo);
  EXPECT_FALSE(janela_->isVisible());
  EXPECT_TRUE(janela_->Caixas().empty());
  EXPECT_EQ(W<QComboBox>("cbModelo")->currentText(), QStringLiteral("mtrPMTG"));
  EXPECT_EQ(W<QLineEdit>("edPorta")->text(), porta);
  EXPECT_EQ(W<QComboBox>("cbEchoMode")->currentText(), QStringLiteral("mdeNone"));
  EXPECT_EQ(W<QLineEdit>("edTimeout")->text(), QStringLiteral("4000"));
  EXPECT_TRUE(W<QRadioButton>("rbPreVenda")->isChecked());
  // A whole-list match, not a count: the fresh start logs nothing but its single listening line.
  EXPECT_EQ(LinhasLog(), QStringList{"Escutando porta: " + porta});
}

// One listening line comes from the start and one more from each click: 1 + 2 = 3. No click may
// raise an error box.
TEST_F(JanelaServidor, SalvarTwiceWhileActiveOnlyAddsListeningLines) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  EscreverConfiguracaoPadrao();
  Criar();
  ASSERT_TRUE(frm_->FormCreate());
  janela_->Iniciar(true);
  W<QPushButton>("Button1")->click();
  W<QPushButton>("Button1")->click();
  EXPECT_EQ(ContarPrefixo(LinhasLog(), QStringLiteral("Escutando porta: ")), 3);
  int erros = 0;
  for (const auto& c : janela_->Caixas())
    if (c.tipo == JanelaPrincipal::TipoCaixa::Erro) ++erros;
  EXPECT_EQ(erros, 0);
}

// Reads a cell as text through the grid's model, so the check does not depend on what the view
// paints.
QString Celula(QTableView* g, int linha, int coluna) {
  return g->model()->data(g->model()->index(linha, coluna)).toString();
}

TEST_F(JanelaServidor, ListAndGridsFollowATerminal) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  EscreverConfiguracaoPadrao();
  Criar();
  ASSERT_TRUE(frm_->FormCreate());
  janela_->SetBandejaDisponivel(false);
  janela_->Iniciar(true);
  auto* lista = W<QListWidget>("clbConectados");
  auto* estado = W<QTableView>("DBGrid2");
  auto* resposta = W<QTableView>("DBGrid1");

  // A VT100 terminal as zevo-term simulates it.
  termsim::SimTerminal t(termsim::Model::kVt100);
  t.Connect("127.0.0.1", porta_);
  // qWaitFor keeps processing events while it polls, which lets the server's socket and model
  // updates reach the widgets within the 15 s limit.
  ASSERT_TRUE(QTest::qWaitFor([&] { return lista->count() == 1; }, 15000));
  EXPECT_EQ(lista->item(0)->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(lista->item(0)->checkState(), Qt::Unchecked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return estado->model()->rowCount() == 1; }, 15000));
  EXPECT_EQ(Celula(estado, 0, 0), QStringLiteral("127.0.0.1"));
  // The state grid's second column must read "1" for this single connection.
  EXPECT_EQ(Celula(estado, 0, 1), QStringLiteral("1"));
  EXPECT_TRUE(LinhasLog().contains(QStringLiteral("Conectou IP: 127.0.0.1")));

  // Ticking the entry reaches the controller.
  lista->item(0)->setCheckState(Qt::Checked);
  ASSERT_EQ(frm_->clbConectados().size(), 1u);
  EXPECT_TRUE(frm_->clbConectados()[0].Marcado);

  ASSERT_TRUE(QTest::qWaitFor([&] { return t.Line(1).find("Operador: ") == 0; }, 15000))
      << t.Render();

  // The operator number typed key by key shows up in the response grid.
  t.SendKeys("1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return resposta->model()->rowCount() == 1; }, 15000));
  t.SendKeys("2");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return Celula(resposta, 0, 1) == QStringLiteral("12"); }, 15000))
      << Celula(resposta, 0, 1).toStdString();
  EXPECT_EQ(Celula(resposta, 0, 0), QStringLiteral("127.0.0.1"));
  EXPECT_TRUE(LinhasLog().contains(QStringLiteral("IP: 127.0.0.1 - Recebido :1")));
  EXPECT_TRUE(LinhasLog().contains(QStringLiteral("IP: 127.0.0.1 - Recebido :2")));
  // The terminal's own screen must echo the same two digits after the prompt.
  ASSERT_TRUE(QTest::qWaitFor([&] { return t.Line(1).find("Operador: 12") == 0; }, 15000))
      << t.Render();

  // Going away empties the list and the state grid.
  t.Close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return lista->count() == 0; }, 15000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return estado->model()->rowCount() == 0; }, 15000));
  EXPECT_TRUE(LinhasLog().contains(QStringLiteral("Desconectou IP: 127.0.0.1")));
  // No box of any kind may appear during the whole connect, type and disconnect cycle.
  EXPECT_TRUE(janela_->Caixas().empty());
}

// With a terminal connected the grids have rows; Tab still goes from one
// control to the next instead of walking the cells.
TEST_F(JanelaServidor, TabLeavesTheGridsWhenTheyHaveRows) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  EscreverConfiguracaoPadrao();
  Criar();
  ASSERT_TRUE(frm_->FormCreate());
  janela_->SetBandejaDisponivel(false);
  janela_->Iniciar(true);
  // Key clicks only move focus in an active window, so the test waits for activation before
  // connecting.
  janela_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(janela_.get()));
  termsim::SimTerminal t(termsim::Model::kVt100);
  t.Connect("127.0.0.1", porta_);
  ASSERT_TRUE(QTest::qWaitFor([&] { return t.Line(1).find("Operador: ") == 0; }, 15000))
      << t.Render();
  t.SendKeys("1");
  auto* estado = W<QTableView>("DBGrid2");
  auto* resposta = W<QTableView>("DBGrid1");
  // Both grids must hold a row before the Tab checks. An empty grid would give Tab no cells to
  // walk, and the test would prove nothing.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return estado->model()->rowCount() == 1 && resposta->model()->rowCount() == 1; },
      15000));
  estado->setFocus(Qt::TabFocusReason);
  // A current cell is set so that Tab has a cell it could move to. It must still hand focus to the
  // next control.
  estado->setCurrentIndex(estado->model()->index(0, 0));
  QTest::keyClick(estado, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), resposta);
  resposta->setCurrentIndex(resposta->model()->index(0, 0));
  QTest::keyClick(resposta, Qt::Key_Tab);
  // From the response grid, Tab reaches the connected list next.
  EXPECT_EQ(QApplication::focusWidget(), W<QListWidget>("clbConectados"));
  t.Close();
}

}  // namespace
}  // namespace zevo::teste
