// The window against the controller's public interface: placement, presets,
// the picture buttons, the notification area, the settings fields and the log.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include "gui/ajuda_janela.h"
#include "gui/modelos_tabela.h"

namespace zevo::teste {
namespace {

using Janela = JanelaFixture;

// Checks the title, the fixed 713x531 size, the frameless flag, and for each named child its place
// in window coordinates and whether it starts hidden. The log with its heading and the settings
// panel start hidden; the picture buttons, grids and connected list do not.
TEST_F(Janela, WindowAndElementsSitWhereTheyBelong) {
  Criar();
  EXPECT_EQ(janela_->windowTitle(), QStringLiteral("Kelvarin - Servidor de Microterminais"));
  EXPECT_EQ(janela_->size(), QSize(713, 531));
  EXPECT_TRUE(janela_->windowFlags() & Qt::FramelessWindowHint);

  // nome is the object name W looks up, lugar the expected geometry (x, y, width, height) in the
  // window, and oculto the expected isHidden right after Criar.
  struct Caso {
    const char* nome;
    QRect lugar;
    bool oculto;
  };
  const Caso casos[] = {
      {"Image2", {0, 2, 48, 49}, false},
      {"Image3", {47, 2, 48, 49}, false},
      {"Image4", {661, 2, 48, 49}, false},
      {"DBGrid2", {280, 8, 241, 81}, false},
      {"DBGrid1", {280, 95, 329, 120}, false},
      {"Label1", {344, 232, 193, 18}, true},
      {"Memo1", {344, 249, 193, 274}, true},
      {"Label11", {543, 232, 162, 18}, false},
      {"clbConectados", {543, 249, 162, 274}, false},
      {"PageControl1", {15, 329, 328, 194}, true},
  };
  // Each child must be a direct child of the window, otherwise its geometry would be relative to
  // another parent. ASSERT_NE stops at a missing name, after W has already reported it.
  for (const auto& c : casos) {
    auto* w = W<QWidget>(c.nome);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), janela_.get()) << c.nome;
    EXPECT_EQ(w->geometry(), c.lugar) << c.nome;
    EXPECT_EQ(w->isHidden(), c.oculto) << c.nome;
  }
  EXPECT_TRUE(W<QPushButton>("Button2")->isHidden());
  EXPECT_TRUE(W<QPushButton>("Button3")->isHidden());
  // LinhasLog gives an empty list for an empty memo, not one empty line.
  EXPECT_TRUE(LinhasLog().isEmpty());

  auto* est = W<QTableView>("DBGrid2");
  auto* resp = W<QTableView>("DBGrid1");
  // The state grid has two columns with ESTADO second; the response grid has four, with RESPQTDE
  // at index 3.
  EXPECT_EQ(est->model()->columnCount(), 2);
  EXPECT_EQ(resp->model()->columnCount(), 4);
  EXPECT_EQ(est->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("ESTADO"));
  EXPECT_EQ(resp->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("RESPQTDE"));
  EXPECT_EQ(est->columnWidth(0), 143);
  EXPECT_EQ(est->columnWidth(1), 62);
  EXPECT_EQ(resp->columnWidth(0), 80);
  EXPECT_EQ(resp->columnWidth(1), 82);

  auto* paginas = W<QTabWidget>("PageControl1");
  ASSERT_EQ(paginas->count(), 2);
  EXPECT_EQ(paginas->tabText(0), QStringLiteral("Configurações"));
  EXPECT_EQ(paginas->tabText(1), QStringLiteral("Balança"));
}

// Each heading needs its text's advance plus the header margin on both sides; for example, a 50 px
// text with a 4 px margin needs a column of at least 58. The window is shown so that the viewport
// width used for the total is laid out.
TEST_F(Janela, GridHeadingsShowTheirWholeText) {
  Criar();
  janela_->show();
  for (const char* nome : {"DBGrid2", "DBGrid1"}) {
    auto* g = W<QTableView>(nome);
    QHeaderView* h = g->horizontalHeader();
    const QFontMetrics fm(h->font());
    const int margem = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    int total = 0;
    for (int c = 0; c < g->model()->columnCount(); ++c) {
      const QString texto = g->model()->headerData(c, Qt::Horizontal).toString();
      SCOPED_TRACE(texto.toStdString());
      EXPECT_GE(g->columnWidth(c), fm.horizontalAdvance(texto) + 2 * margem);
      total += g->columnWidth(c);
    }
    // All columns within the grid's written width: nothing scrolls sideways.
    EXPECT_LE(total, g->viewport()->width()) << nome;
  }
}

// The scale combo is not editable, holds 29 entries in ListaBalancas order with "Desligada" first,
// and each entry is written to the controller as that entry's Valor.
TEST_F(Janela, BalancaOffersTheScaleModelsOnly) {
  Criar();
  auto* b = W<QComboBox>("cbBalanca");
  EXPECT_FALSE(b->isEditable());
  const auto& lista = ListaBalancas();
  ASSERT_EQ(b->count(), 29);
  ASSERT_EQ(b->count(), static_cast<int>(lista.size()));
  EXPECT_EQ(b->itemText(0), QStringLiteral("Desligada"));
  QStringList textos;
  for (int i = 0; i < b->count(); ++i) {
    textos << b->itemText(i);
    EXPECT_EQ(b->itemText(i).toStdString(), lista[i].Texto);
    // Chosen, it is what the settings get, and it comes back chosen.
    b->setCurrentIndex(i);
    // The fields are cleared first so the value read back can only come from the combo. Then the
    // selection is moved to 0, and CamposMudou must bring index i back from the controller's text.
    frm_->Campos() = CamposConfiguracao{};
    janela_->EscreverCampos();
    EXPECT_EQ(frm_->Campos().BalancaModelo, lista[i].Valor) << i;
    b->setCurrentIndex(0);
    janela_->CamposMudou();
    EXPECT_EQ(b->currentIndex(), i);
  }
  // All 29 texts differ, so each text picks out one model.
  textos.removeDuplicates();
  EXPECT_EQ(textos.size(), 29);

  // Typing chooses no model of its own.
  b->setCurrentIndex(0);
  // A non-editable combo takes keys only as a search among its items; the written value must stay
  // that of "Desligada", the empty text.
  QTest::keyClicks(b, QStringLiteral("xyz"));
  janela_->EscreverCampos();
  EXPECT_EQ(frm_->Campos().BalancaModelo, "");

  // A text of the settings file that names no listed model shows no choice
  // and is kept until one is made.
  frm_->Campos().BalancaModelo = "xyz";
  janela_->CamposMudou();
  EXPECT_EQ(b->currentIndex(), -1);
  janela_->EscreverCampos();
  EXPECT_EQ(frm_->Campos().BalancaModelo, "xyz");
  b->setCurrentIndex(0);
  janela_->EscreverCampos();
  EXPECT_EQ(frm_->Campos().BalancaModelo, "");
}

// Grabs each heading and expects the right-hand column to be the orange background (255, 128, 0),
// more than 20 pure white text pixels, and a bold font.
TEST_F(Janela, HeadingsAreWhiteBoldTextOnOrange) {
  Criar();
  janela_->show();
  for (const char* nome : {"Label1", "Label11"}) {
    auto* l = W<QLabel>(nome);
    // Label1 starts hidden, so it is shown to have something to grab.
    l->show();
    QImage img = l->grab().toImage();
    ASSERT_FALSE(img.isNull());
    // The last column is past the text: pure background.
    EXPECT_EQ(QColor(img.pixel(img.width() - 1, img.height() / 2)), QColor(255, 128, 0)) << nome;
    int brancos = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (QColor(img.pixel(x, y)) == QColor(Qt::white)) ++brancos;
    EXPECT_GT(brancos, 20) << nome;
    // fontInfo reflects the font actually resolved, so either the requested or the resolved font
    // may carry the bold.
    EXPECT_TRUE(l->font().bold() || l->fontInfo().bold()) << nome;
  }
  EXPECT_EQ(W<QLabel>("Label1")->text(), QStringLiteral("Log de Comunicação"));
  EXPECT_EQ(W<QLabel>("Label11")->text(), QStringLiteral("  Terminais Conectados"));
}

// The presets before any settings file is read: the models in ListaModelos order with mtrVT100
// chosen, port 6550, time-out 5000, an empty terminator, "Mesa" chosen, the scale off and the
// serial port 0 within 0 to 4.
TEST_F(Janela, SettingsPanelStartsWithItsPresets) {
  Criar();
  auto* modelo = W<QComboBox>("cbModelo");
  QStringList modelos;
  for (int i = 0; i < modelo->count(); ++i) modelos << modelo->itemText(i);
  EXPECT_EQ(modelos, (QStringList{"mtrNenhum", "mtrVT100", "mtrSTX/ETX", "mtrPMTG", "mtrSB100"}));
  EXPECT_EQ(modelo->currentText(), QStringLiteral("mtrVT100"));
  auto* echo = W<QComboBox>("cbEchoMode");
  EXPECT_EQ(echo->count(), 3);
  EXPECT_EQ(echo->currentText(), QStringLiteral("mdeNormal"));
  EXPECT_EQ(W<QLineEdit>("edPorta")->text(), QStringLiteral("6550"));
  EXPECT_EQ(W<QLineEdit>("edTimeout")->text(), QStringLiteral("5000"));
  EXPECT_EQ(W<QLineEdit>("edTerminador")->text(), QString());
  EXPECT_TRUE(W<QRadioButton>("rbMesa")->isChecked());
  EXPECT_FALSE(W<QRadioButton>("rbPreVenda")->isChecked());
  EXPECT_EQ(W<QRadioButton>("rbPreVenda")->text(), QStringLiteral("Pré-Venda"));
  EXPECT_EQ(W<QGroupBox>("RadioGroup1")->title(), QStringLiteral("Salvar Venda como:"));
  EXPECT_EQ(W<QPushButton>("Button1")->text(), QStringLiteral("Salvar"));
  for (const char* b : {"btAtivar", "btDesativar", "btAtualizar"})
    EXPECT_NE(W<QPushButton>(b), nullptr);

  auto* balanca = W<QComboBox>("cbBalanca");
  EXPECT_EQ(balanca->count(), 29);
  EXPECT_EQ(balanca->currentText(), QStringLiteral("Desligada"));
  auto* serial = W<QSpinBox>("sePortaSerial");
  EXPECT_EQ(serial->minimum(), 0);
  EXPECT_EQ(serial->maximum(), 4);
  EXPECT_EQ(serial->value(), 0);
}

// Image2 shows and hides the log together with its heading, and Image3 the settings panel; one
// does not affect the other. The window is shown because isVisible needs visible parents.
TEST_F(Janela, PictureButtonsToggleLogAndSettings) {
  Criar();
  janela_->show();
  auto* log = W<QWidget>("Memo1");
  auto* cabecalho = W<QWidget>("Label1");
  auto* painel = W<QWidget>("PageControl1");
  W<QToolButton>("Image2")->click();
  EXPECT_TRUE(log->isVisible());
  EXPECT_TRUE(cabecalho->isVisible());
  EXPECT_FALSE(painel->isVisible());
  W<QToolButton>("Image2")->click();
  EXPECT_FALSE(log->isVisible());
  EXPECT_FALSE(cabecalho->isVisible());
  W<QToolButton>("Image3")->click();
  EXPECT_TRUE(painel->isVisible());
  W<QToolButton>("Image3")->click();
  EXPECT_FALSE(painel->isVisible());
}

// With a notification area and an active server, Iniciar leaves only the icon. Its menu offers
// open, minimize and close in that order, each with a 16x16 icon. Opening shows the window and
// hides the icon, while Image4, "Minimizar" and closing the window all go back to the icon. Only
// "Fechar Servidor" emits FecharSolicitado, once.
TEST_F(Janela, NotificationAreaRoundTrip) {
  Criar();
  janela_->SetBandejaDisponivel(true);
  janela_->Iniciar(true);
  // Active server: straight to the notification area.
  EXPECT_FALSE(janela_->isVisible());
  EXPECT_TRUE(janela_->TrayIcon1()->isVisible());

  QMenu* menu = janela_->TrayIcon1()->contextMenu();
  ASSERT_NE(menu, nullptr);
  QStringList textos;
  for (QAction* a : menu->actions()) {
    textos << a->text();
    EXPECT_FALSE(a->icon().pixmap(16, 16).isNull()) << a->text().toStdString();
    // The icon must offer a 16x16 size of its own, not only a pixmap scaled to it.
    EXPECT_TRUE(a->icon().availableSizes().contains(QSize(16, 16))) << a->text().toStdString();
  }
  ASSERT_EQ(textos, (QStringList{"Abrir Servidor", "Minimizar Servidor", "Fechar Servidor"}));

  // Actions are used by position, which is why their order is asserted above.
  menu->actions()[0]->trigger();  // Abrir Servidor
  EXPECT_TRUE(janela_->isVisible());
  EXPECT_FALSE(janela_->isMinimized());
  EXPECT_FALSE(janela_->TrayIcon1()->isVisible());

  W<QToolButton>("Image4")->click();  // back to the notification area
  EXPECT_FALSE(janela_->isVisible());
  EXPECT_TRUE(janela_->TrayIcon1()->isVisible());

  menu->actions()[0]->trigger();
  menu->actions()[1]->trigger();  // Minimizar Servidor
  EXPECT_FALSE(janela_->isVisible());
  EXPECT_TRUE(janela_->TrayIcon1()->isVisible());

  // Closing the window while a notification area exists only hides it.
  menu->actions()[0]->trigger();
  // The spy starts here, so it counts only the closes that follow.
  QSignalSpy fechar(janela_.get(), &JanelaPrincipal::FecharSolicitado);
  janela_->close();
  EXPECT_FALSE(janela_->isVisible());
  EXPECT_TRUE(janela_->TrayIcon1()->isVisible());
  EXPECT_EQ(fechar.count(), 0);
  EXPECT_TRUE(janela_->Caixas().empty());

  menu->actions()[2]->trigger();  // Fechar Servidor
  EXPECT_EQ(fechar.count(), 1);
  EXPECT_FALSE(janela_->TrayIcon1()->isVisible());
}

// The window starts hidden only when the server is active and a notification area exists; in every
// case exactly one of window and icon is visible. For example, {true, false, true}, active with no
// area, shows the window and no icon.
TEST_F(Janela, StartUpShowsTheWindowWhenItCannotHide) {
  struct Caso {
    bool ativo;
    bool bandeja;
    bool visivel;
  };
  for (const Caso& c : {Caso{true, true, false}, Caso{false, true, true}, Caso{true, false, true},
                        Caso{false, false, true}}) {
    Criar();
    janela_->SetBandejaDisponivel(c.bandeja);
    janela_->Iniciar(c.ativo);
    EXPECT_EQ(janela_->isVisible(), c.visivel) << c.ativo << c.bandeja;
    EXPECT_EQ(janela_->TrayIcon1()->isVisible(), !c.visivel) << c.ativo << c.bandeja;
    // The window is dropped before the next Criar replaces the controller it was built on.
    janela_.reset();
  }
}

// Without a notification area, Image4 leaves the window not hidden and the icon off. Closing asks
// "Deseja encerrar o servidor?". A recorded "no" keeps the window and emits nothing; a recorded
// "yes" records a second box, emits FecharSolicitado once and hides the window.
TEST_F(Janela, WithoutNotificationAreaTheWindowStaysReachable) {
  Criar();
  janela_->SetBandejaDisponivel(false);
  janela_->Iniciar(true);
  QSignalSpy fechar(janela_.get(), &JanelaPrincipal::FecharSolicitado);

  W<QToolButton>("Image4")->click();
  EXPECT_FALSE(janela_->isHidden());
  EXPECT_FALSE(janela_->TrayIcon1()->isVisible());

  // The window is brought back to normal before close is tried.
  janela_->showNormal();
  janela_->SetRespostaGravada(false);
  janela_->close();
  // Criar turned on recorded boxes, so each box is stored in Caixas with its type and text, and
  // SetRespostaGravada supplies the answer.
  ASSERT_EQ(janela_->Caixas().size(), 1u);
  EXPECT_EQ(janela_->Caixas()[0].tipo, JanelaPrincipal::TipoCaixa::Pergunta);
  EXPECT_EQ(janela_->Caixas()[0].texto, QStringLiteral("Deseja encerrar o servidor?"));
  EXPECT_TRUE(janela_->isVisible());
  EXPECT_EQ(fechar.count(), 0);

  janela_->SetRespostaGravada(true);
  janela_->close();
  EXPECT_EQ(janela_->Caixas().size(), 2u);
  EXPECT_EQ(fechar.count(), 1);
  EXPECT_FALSE(janela_->isVisible());
}

// Each case puts fields into the controller and pushes them to the widgets with CamposMudou, then
// clears the controller and pulls them back with EscreverCampos; the round trip must give every
// field back.
TEST_F(Janela, FieldsFollowTheController) {
  Criar();
  struct Caso {
    CamposConfiguracao campos;
    QString modelo, echo;
    bool mesa;
    QString balanca;
  };
  // Fields in order: cbModelo index, edPorta, cbEchoMode index, edTimeout, edTerminador,
  // GravaMesa, BalancaModelo, BalancaSerial and one more text not checked here. An index of -1
  // means no selection and an empty combo text.
  const Caso casos[] = {
      {{3, "7000", 2, "1500", "#13", false, "Toledo 2090", "2", ""},
       "mtrPMTG",
       "mdePassword",
       false,
       "Toledo 2090"},
      {{4, "6551", 0, "5000", "", true, "Filizola", "1", ""},
       "mtrSB100",
       "mdeNormal",
       true,
       "Filizola"},
      {{2, "1", 1, "", "", true, "", "", ""}, "mtrSTX/ETX", "mdeNone", true, "Desligada"},
      // No selection, as after a missing or unknown text in the file.
      {{-1, "", -1, "", "", false, "", "", ""}, "", "", false, "Desligada"},
  };
  for (const auto& c : casos) {
    frm_->Campos() = c.campos;
    janela_->CamposMudou();
    EXPECT_EQ(W<QComboBox>("cbModelo")->currentIndex(), c.campos.cbModelo);
    EXPECT_EQ(W<QComboBox>("cbModelo")->currentText(), c.modelo);
    EXPECT_EQ(W<QComboBox>("cbEchoMode")->currentText(), c.echo);
    EXPECT_EQ(W<QLineEdit>("edPorta")->text().toStdString(), c.campos.edPorta);
    EXPECT_EQ(W<QLineEdit>("edTimeout")->text().toStdString(), c.campos.edTimeout);
    EXPECT_EQ(W<QLineEdit>("edTerminador")->text().toStdString(), c.campos.edTerminador);
    EXPECT_EQ(W<QRadioButton>("rbMesa")->isChecked(), c.mesa);
    EXPECT_EQ(W<QRadioButton>("rbPreVenda")->isChecked(), !c.mesa);
    EXPECT_EQ(W<QComboBox>("cbBalanca")->currentText(), c.balanca);
    // An empty serial text is expected as 0, otherwise its number; for example, "2" gives 2.
    EXPECT_EQ(W<QSpinBox>("sePortaSerial")->value(),
              c.campos.BalancaSerial.empty() ? 0 : std::stoi(c.campos.BalancaSerial));

    // And back: the widgets' values are what the controller gets.
    frm_->Campos() = CamposConfiguracao{};
    janela_->EscreverCampos();
    const auto& e = frm_->Campos();
    EXPECT_EQ(e.cbModelo, c.campos.cbModelo);
    EXPECT_EQ(e.edPorta, c.campos.edPorta);
    EXPECT_EQ(e.cbEchoMode, c.campos.cbEchoMode);
    EXPECT_EQ(e.edTimeout, c.campos.edTimeout);
    EXPECT_EQ(e.edTerminador, c.campos.edTerminador);
    EXPECT_EQ(e.GravaMesa, c.campos.GravaMesa);
    EXPECT_EQ(e.BalancaModelo, c.campos.BalancaModelo);
    EXPECT_EQ(e.BalancaSerial, c.campos.BalancaSerial);
  }
}

// Ativar first takes the edited widgets: the fixture's free port, echo index 1 and "Pré-Venda", so
// GravaMesa is false. No FormCreate ran, so the log starts empty; the memo then matches the
// controller's Memo1 line for line, from "Escutando porta: N" to "Desativada porta: N".
TEST_F(Janela, AtivarAndDesativarUseTheEditedFieldsAndLog) {
  Criar();
  janela_->show();
  const QString porta = QString::number(porta_);
  W<QLineEdit>("edPorta")->setText(porta);
  W<QComboBox>("cbEchoMode")->setCurrentIndex(1);
  W<QRadioButton>("rbPreVenda")->setChecked(true);

  W<QPushButton>("btAtivar")->click();
  EXPECT_EQ(frm_->Campos().edPorta, porta.toStdString());
  EXPECT_EQ(frm_->Campos().cbEchoMode, 1);
  EXPECT_FALSE(frm_->Campos().GravaMesa);
  EXPECT_TRUE(janela_->Caixas().empty());
  W<QPushButton>("btDesativar")->click();

  // The window shows the controller's log line for line.
  QStringList linhas = LinhasLog();
  ASSERT_EQ(linhas.size(), static_cast<int>(frm_->Memo1().size()));
  for (int i = 0; i < linhas.size(); ++i) EXPECT_EQ(linhas[i].toStdString(), frm_->Memo1()[i]);
  EXPECT_EQ(linhas.first(), "Escutando porta: " + porta);
  EXPECT_EQ(linhas.last(), "Desativada porta: " + porta);

  // A time-out that is not a number stops "Ativar" with the error box.
  W<QLineEdit>("edTimeout")->setText(QStringLiteral("cinco"));
  W<QPushButton>("btAtivar")->click();
  ASSERT_EQ(janela_->Caixas().size(), 1u);
  EXPECT_EQ(janela_->Caixas()[0].tipo, JanelaPrincipal::TipoCaixa::Erro);
  EXPECT_TRUE(janela_->Caixas()[0].texto.contains(QStringLiteral("cinco")));
  EXPECT_EQ(LinhasLog(), linhas);
}

TEST_F(Janela, LogIsBoundedAndKeepsOneLinePerEvent) {
  // Criar(5) bounds both the controller's and the window's log at five lines; of eight lines only
  // 4 to 8 remain.
  Criar(5);
  // LogAdicionado is called directly, so only the window's bound and formatting apply.
  for (int i = 1; i <= 8; ++i) janela_->LogAdicionado("linha " + std::to_string(i));
  EXPECT_EQ(LinhasLog(), (QStringList{"linha 4", "linha 5", "linha 6", "linha 7", "linha 8"}));

  // Received data may carry control bytes; the line must not break.
  janela_->LogAdicionado("IP: 127.0.0.1 - Recebido :12\r");
  janela_->LogAdicionado("IP: 127.0.0.1 - Recebido :\x1b\n");
  QStringList l = LinhasLog();
  // Two more lines push out "linha 4" and "linha 5". Each control byte is shown as its bracketed
  // name, so CR becomes [CR] and ESC followed by LF becomes [ESC][LF], and the list stays at five
  // lines.
  ASSERT_EQ(l.size(), 5);
  EXPECT_EQ(l[3], QStringLiteral("IP: 127.0.0.1 - Recebido :12[CR]"));
  EXPECT_EQ(l[4], QStringLiteral("IP: 127.0.0.1 - Recebido :[ESC][LF]"));
}

// Numbers use a decimal comma with no thousands separator, whole values show no decimals and the
// minus sign stays; for example, 1234.5 gives "1234,5".
TEST(FormatarNumero, BrazilianDecimalComma) {
  struct Caso {
    double v;
    const char* texto;
  };
  for (const Caso& c : {Caso{0, "0"}, Caso{2, "2"}, Caso{1.5, "1,5"}, Caso{-0.25, "-0,25"},
                        Caso{1234.5, "1234,5"}}) {
    EXPECT_EQ(FormatarNumero(c.v), QString::fromLatin1(c.texto)) << c.v;
  }
}

}  // namespace
}  // namespace zevo::teste
