/*
 * Builds the server's main window by hand at fixed coordinates: image buttons, two grids over
 * ModeloEstado and ModeloResposta, the log, the checklist of connected terminals, a tabbed
 * settings panel and a tray icon with its menu. The window is a view over TFrmPrincipal. It
 * registers itself with SetVisao at the end of construction and unregisters in the destructor. It
 * pulls state in with Recarregar and CarregarCampos, writes the settings back with EscreverCampos
 * before each action button, and receives the LogAdicionado, ConectadosMudou, TabelasMudou and
 * CamposMudou notices. Closing goes through the tray: closeEvent hides to it when one exists and
 * otherwise asks, and only FecharServidor emits FecharSolicitado.
 */
#include "gui/janela_principal.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "gui/modelos_tabela.h"
#include "gui/moldura_foco.h"
#include "runtime/main_thread_capability.h"
#include "util/number_format.h"
#include "util/riru_util.h"

// Resources of a static library must be registered by hand.
static void IniciarRecursosGui() { Q_INIT_RESOURCE(zevo_gui); }

namespace zevo {
namespace {

// The explicit size keeps embedded NUL bytes instead of stopping at the first one.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// A log line stays one line: control characters are shown by name.
QString LinhaVisivel(const std::string& linha) {
  // Each byte below 0x20, and DEL, becomes TranslateUnprintable's text, while bytes from 0x80 up
  // pass through so UTF-8 stays intact. A line "OK\r\n" thus shows "OK" followed by the names of
  // CR and LF, on one line.
  std::string out;
  out.reserve(linha.size());
  for (char c : linha) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
      out += TranslateUnprintable(Bytes(1, c));
    else
      out += c;
  }
  return Q(out);
}

// The tip serves as both tooltip and accessible name, because the button shows only an image.
QToolButton* BotaoImagem(QWidget* pai, const char* nome, const char* figura, const QString& dica,
                         int x, int y) {
  auto* b = new QToolButton(pai);
  b->setObjectName(QString::fromLatin1(nome));
  b->setGeometry(x, y, 48, 49);
  b->setIcon(QIcon(QString::fromLatin1(figura)));
  b->setIconSize(QSize(48, 49));
  b->setAutoRaise(true);
  b->setToolTip(dica);
  b->setAccessibleName(dica);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  return b;
}

// The parent takes ownership. The object name is the one that findChild looks up later, as with
// "sePortaSerial".
template <class W>
W* Criar(QWidget* pai, const char* nome, int x, int y, int w, int h) {
  auto* c = new W(pai);
  c->setObjectName(QString::fromLatin1(nome));
  c->setGeometry(x, y, w, h);
  return c;
}

QLabel* Rotulo(QWidget* pai, const QString& texto, int x, int y) {
  auto* l = new QLabel(texto, pai);
  l->move(x, y);
  // Sizes the label to its text, keeping its top-left corner at x, y.
  l->adjustSize();
  return l;
}

}  // namespace

// The same text serves as window title, application display name, tray tooltip and error-box
// title.
const char* const JanelaPrincipal::kTitulo = "Kelvarin - Servidor de Microterminais";

JanelaPrincipal::JanelaPrincipal(TFrmPrincipal& frm, size_t max_linhas_log, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), frm_(frm) {
  // Must run before any ":/zevo/…" path below is loaded.
  IniciarRecursosGui();
  setObjectName(QStringLiteral("FrmPrincipal"));
  setWindowTitle(QString::fromUtf8(kTitulo));
  setWindowIcon(QIcon(QStringLiteral(":/zevo/bandeja.png")));
  setFixedSize(kLargura, kAltura);
  QFont fonte(QStringLiteral("Tahoma"), 8);
  fonte.setStyleHint(QFont::SansSerif);
  setFont(fonte);
  // Owned by the window and deleted in the destructor; a pixmap that failed to load is handled in
  // paintEvent.
  fundo_ = new QPixmap(QStringLiteral(":/zevo/fundo.png"));

  Image2_ = BotaoImagem(this, "Image2", ":/zevo/botao_log.png",
                        QStringLiteral("Mostrar ou ocultar o log"), 0, 2);
  Image3_ = BotaoImagem(this, "Image3", ":/zevo/botao_config.png",
                        QStringLiteral("Mostrar ou ocultar as configurações"), 47, 2);
  Image4_ = BotaoImagem(this, "Image4", ":/zevo/botao_minimizar.png",
                        QStringLiteral("Minimizar Servidor"), 661, 2);

  // State and response grids.
  modelo_estado_ = new ModeloEstado(frm_, this);
  modelo_resposta_ = new ModeloResposta(frm_, this);
  DBGrid2_ = Criar<QTableView>(this, "DBGrid2", 280, 8, 241, 81);
  DBGrid2_->setModel(modelo_estado_);
  DBGrid1_ = Criar<QTableView>(this, "DBGrid1", 280, 95, 329, 120);
  DBGrid1_->setModel(modelo_resposta_);
  for (QTableView* g : {DBGrid2_, DBGrid1_}) {
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab goes on to the next control; it does not walk the cells, which
    // would keep the keyboard in a grid with rows.
    g->setTabKeyNavigation(false);
    g->verticalHeader()->setVisible(false);
    g->verticalHeader()->setDefaultSectionSize(18);
    g->horizontalHeader()->setDefaultSectionSize(64);
    g->horizontalHeader()->setHighlightSections(false);
    g->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  // Fixed pixel widths for the text columns.
  DBGrid2_->setColumnWidth(0, 143);
  DBGrid2_->setColumnWidth(1, 62);
  DBGrid1_->setColumnWidth(0, 80);
  DBGrid1_->setColumnWidth(1, 82);
  // The number columns are as wide as their headings need, so RESPVALOR and
  // RESPQTDE read whole in the window's font.
  for (int c : {2, 3})
    DBGrid1_->setColumnWidth(
        c, std::max(DBGrid1_->columnWidth(c), DBGrid1_->horizontalHeader()->sectionSizeHint(c)));

  // Log and connected terminals.
  Label1_ = Criar<QLabel>(this, "Label1", 344, 232, 193, 18);
  CriarCabecalho(Label1_, QStringLiteral("Log de Comunicação"));
  Memo1_ = Criar<QPlainTextEdit>(this, "Memo1", 344, 249, 193, 274);
  Memo1_->setReadOnly(true);
  Memo1_->setTabChangesFocus(true);
  Memo1_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // 0, or any value of a billion or more, becomes one billion so the count fits an int. With 500,
  // the oldest lines are dropped once the log passes 500.
  Memo1_->setMaximumBlockCount(max_linhas_log > 0 && max_linhas_log < 1000000000
                                   ? static_cast<int>(max_linhas_log)
                                   : 1000000000);
  Label11_ = Criar<QLabel>(this, "Label11", 543, 232, 162, 18);
  CriarCabecalho(Label11_, QStringLiteral("  Terminais Conectados"));
  clbConectados_ = Criar<QListWidget>(this, "clbConectados", 543, 249, 162, 274);
  // itemChanged also fires while ConectadosMudou rebuilds the items, which carregando_lista_
  // filters out.
  connect(clbConectados_, &QListWidget::itemChanged, this, &JanelaPrincipal::ConectadoMarcado);

  // Settings panel.
  PageControl1_ = Criar<QTabWidget>(this, "PageControl1", 15, 329, 328, 194);
  CriarConfiguracoes();

  // Hidden buttons: nothing makes them visible.
  Button2_ = Criar<QPushButton>(this, "Button2", 280, 222, 60, 22);
  Button2_->setText(QStringLiteral("limpar"));
  Button2_->setVisible(false);
  connect(Button2_, &QPushButton::clicked, this, [this] {
    ConfirmarThreadPrincipal("Button2");
    frm_.Button2Click();
  });
  Button3_ = Criar<QPushButton>(this, "Button3", 280, 222, 60, 22);
  Button3_->setText(QStringLiteral("enviar texto teste"));
  Button3_->setVisible(false);
  connect(Button3_, &QPushButton::clicked, this, [this] {
    ConfirmarThreadPrincipal("Button3");
    frm_.Button3Click();
  });

  // At start the settings panel, the log heading and the log are hidden.
  Label1_->setVisible(false);
  Memo1_->setVisible(false);
  PageControl1_->setVisible(false);

  connect(Image2_, &QToolButton::clicked, this, [this] {
    // Reading Memo1_'s state keeps the heading and the log shown or hidden together.
    bool mostrar = Memo1_->isHidden();
    Label1_->setVisible(mostrar);
    Memo1_->setVisible(mostrar);
  });
  connect(Image3_, &QToolButton::clicked, this,
          [this] { PageControl1_->setVisible(PageControl1_->isHidden()); });
  connect(Image4_, &QToolButton::clicked, this, &JanelaPrincipal::MinimizarServidor);

  // Created last, so it is drawn over every other child.
  moldura_ = new MolduraFoco(this);

  CriarBandeja();
  Centralizar();
  // Registered last, so notices from frm_ only arrive once every widget exists.
  frm_.SetVisao(this);
}

JanelaPrincipal::~JanelaPrincipal() {
  // Unregistered first, so frm_ stops calling into a window that is being destroyed.
  frm_.SetVisao(nullptr);
  // Hidden so the icon does not stay in the notification area after the window is gone.
  if (tray_) tray_->hide();
  delete fundo_;
}

void JanelaPrincipal::CriarCabecalho(QLabel* l, const QString& texto) {
  l->setText(texto);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  l->setStyleSheet(QStringLiteral("QLabel { background-color: rgb(255, 128, 0); color: white; }"));
  // Arial 10 bold; where Arial is missing, a face of similar width.
  QFont f;
  // Families are tried in order.
  f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                 QStringLiteral("DejaVu Sans Condensed")});
  f.setPointSize(10);
  f.setBold(true);
  l->setFont(f);
}

void JanelaPrincipal::CriarConfiguracoes() {
  auto* pagina = new QWidget();
  pagina->setObjectName(QStringLiteral("TabSheet1"));
  PageControl1_->addTab(pagina, QStringLiteral("Configurações"));

  Rotulo(pagina, QStringLiteral("Modelo"), 8, 6);
  cbModelo_ = Criar<QComboBox>(pagina, "cbModelo", 8, 21, 105, 21);
  // The order of this list gives the index stored as cbModelo.
  for (const auto& m : TFrmPrincipal::ListaModelos()) cbModelo_->addItem(Q(m));
  Rotulo(pagina, QStringLiteral("Porta"), 120, 6);
  edPorta_ = Criar<QLineEdit>(pagina, "edPorta", 120, 21, 60, 21);
  Rotulo(pagina, QStringLiteral("Echo"), 187, 6);
  cbEchoMode_ = Criar<QComboBox>(pagina, "cbEchoMode", 187, 21, 110, 21);
  for (const auto& e : TFrmPrincipal::ListaEcho()) cbEchoMode_->addItem(Q(e));
  Rotulo(pagina, QStringLiteral("Timeout"), 8, 48);
  edTimeout_ = Criar<QLineEdit>(pagina, "edTimeout", 8, 63, 70, 21);
  Rotulo(pagina, QStringLiteral("Terminador"), 85, 48);
  edTerminador_ = Criar<QLineEdit>(pagina, "edTerminador", 85, 63, 95, 21);

  btAtivar_ = Criar<QPushButton>(pagina, "btAtivar", 8, 92, 75, 25);
  btAtivar_->setText(QStringLiteral("Ativar"));
  btDesativar_ = Criar<QPushButton>(pagina, "btDesativar", 88, 92, 75, 25);
  btDesativar_->setText(QStringLiteral("Desativar"));
  btAtualizar_ = Criar<QPushButton>(pagina, "btAtualizar", 168, 92, 75, 25);
  btAtualizar_->setText(QStringLiteral("Atualizar"));

  grupoGrava_ = Criar<QGroupBox>(pagina, "RadioGroup1", 8, 122, 200, 42);
  grupoGrava_->setTitle(QStringLiteral("Salvar Venda como:"));
  rbMesa_ = Criar<QRadioButton>(grupoGrava_, "rbMesa", 10, 18, 70, 19);
  rbMesa_->setText(QStringLiteral("Mesa"));
  rbPreVenda_ = Criar<QRadioButton>(grupoGrava_, "rbPreVenda", 85, 18, 100, 19);
  rbPreVenda_->setText(QStringLiteral("Pré-Venda"));

  Button1_ = Criar<QPushButton>(pagina, "Button1", 218, 132, 80, 27);
  Button1_->setText(QStringLiteral("Salvar"));

  // The form's presets; the settings file replaces them at start-up.
  cbModelo_->setCurrentIndex(1);
  edPorta_->setText(QStringLiteral("6550"));
  cbEchoMode_->setCurrentIndex(0);
  edTimeout_->setText(QStringLiteral("5000"));
  rbMesa_->setChecked(true);

  // Qt runs the slots on the window's thread, the main thread.
  connect(btAtivar_, &QPushButton::clicked, this, [this] {
    ConfirmarThreadPrincipal("btAtivar");
    // The fields are written first, so frm_ acts on what the window shows.
    EscreverCampos();
    frm_.btAtivarClick();
  });
  connect(btDesativar_, &QPushButton::clicked, this, [this] {
    ConfirmarThreadPrincipal("btDesativar");
    EscreverCampos();
    frm_.btDesativarClick();
  });
  connect(Button1_, &QPushButton::clicked, this, [this] {
    ConfirmarThreadPrincipal("Button1");
    EscreverCampos();
    frm_.Button1Click();
  });

  auto* balanca = new QWidget();
  balanca->setObjectName(QStringLiteral("TabSheet2"));
  PageControl1_->addTab(balanca, QStringLiteral("Balança"));
  CriarBalanca(balanca);
}

void JanelaPrincipal::CriarBalanca(QWidget* pagina) {
  Rotulo(pagina, QStringLiteral("Modelo"), 8, 6);
  // They show the weighing at the table's two settings: the scale model,
  // chosen from the models the scales library knows ("Desligada": off), and
  // the terminal's serial port (0: none). A model that cannot weigh through
  // a terminal says why in its tip; "Ativar" refuses it with that reason.
  cbBalanca_ = Criar<QComboBox>(pagina, "cbBalanca", 8, 21, 160, 21);
  // The list's order matches the combo's rows, which EscreverCampos maps back through the same
  // list.
  for (const OpcaoBalanca& o : ListaBalancas()) {
    cbBalanca_->addItem(Q(o.Texto));
    if (!o.Aviso.empty())
      cbBalanca_->setItemData(cbBalanca_->count() - 1, Q(o.Aviso), Qt::ToolTipRole);
  }
  cbBalanca_->setCurrentIndex(0);
  Rotulo(pagina, QStringLiteral("Porta Serial"), 176, 6);
  auto* porta = Criar<QSpinBox>(pagina, "sePortaSerial", 176, 21, 60, 21);
  // The range starts at 0..4; CarregarCampos raises the maximum for a stored port up to 255.
  porta->setRange(0, 4);
  porta->setValue(0);
  // Nothing here connects this button.
  auto* solicitar = Criar<QPushButton>(pagina, "btSolicitarPeso", 8, 55, 100, 25);
  solicitar->setText(QStringLiteral("Solicitar Peso"));
}

void JanelaPrincipal::CriarBandeja() {
  tray_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/zevo/bandeja.png")), this);
  tray_->setObjectName(QStringLiteral("TrayIcon1"));
  tray_->setToolTip(QString::fromUtf8(kTitulo));
  menu_bandeja_ = new QMenu(this);
  menu_bandeja_->setObjectName(QStringLiteral("PopupMenu1"));
  auto* abrir = menu_bandeja_->addAction(QIcon(QStringLiteral(":/zevo/menu_abrir.png")),
                                         QStringLiteral("Abrir Servidor"));
  abrir->setObjectName(QStringLiteral("AbrirServidor1"));
  auto* minimizar = menu_bandeja_->addAction(QIcon(QStringLiteral(":/zevo/menu_minimizar.png")),
                                             QStringLiteral("Minimizar Servidor"));
  minimizar->setObjectName(QStringLiteral("MinimizarServidor1"));
  auto* fechar = menu_bandeja_->addAction(QIcon(QStringLiteral(":/zevo/menu_fechar.png")),
                                          QStringLiteral("Fechar Servidor"));
  fechar->setObjectName(QStringLiteral("FecharServidor1"));
  connect(abrir, &QAction::triggered, this, &JanelaPrincipal::AbrirServidor);
  connect(minimizar, &QAction::triggered, this, &JanelaPrincipal::MinimizarServidor);
  connect(fechar, &QAction::triggered, this, &JanelaPrincipal::FecharServidor);
  tray_->setContextMenu(menu_bandeja_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // Only a double click reopens the window; the menu holds the other actions.
    if (r == QSystemTrayIcon::DoubleClick) AbrirServidor();
  });

  // The icon blinks between two frames while it stands for the window.
  animacao_ = new QTimer(this);
  // Every 800 ms quadro_ flips between 0 and 1, and the icon flips with it.
  animacao_->setInterval(800);
  connect(animacao_, &QTimer::timeout, this, [this] {
    quadro_ = 1 - quadro_;
    tray_->setIcon(QIcon(quadro_ ? QStringLiteral(":/zevo/bandeja2.png")
                                 : QStringLiteral(":/zevo/bandeja.png")));
  });
}

void JanelaPrincipal::Centralizar() {
  // With no screen at all, the window stays where it is.
  QScreen* tela = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!tela) return;
  QRect area = tela->availableGeometry();
  // Centres within the available area. For example, an area 1920 wide at x 0 and a window 720 wide
  // gives x = 600.
  move(area.x() + (area.width() - kLargura) / 2, area.y() + (area.height() - kAltura) / 2);
}

bool JanelaPrincipal::BandejaDisponivel() const {
  // A value of 0 or 1 forces the answer, and a negative value asks Qt.
  if (bandeja_forcada_ >= 0) return bandeja_forcada_ == 1;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void JanelaPrincipal::Iniciar(bool servidor_ativo) {
  Recarregar();
  // An active server with a tray starts hidden in it; otherwise the window is shown and brought to
  // the front.
  if (servidor_ativo && BandejaDisponivel()) {
    MinimizarServidor();
  } else {
    showNormal();
    raise();
    activateWindow();
  }
}

void JanelaPrincipal::Recarregar() {
  QStringList linhas;
  // The whole log is rebuilt from frm_, and later lines come through LogAdicionado.
  for (const auto& l : frm_.Memo1()) linhas << LinhaVisivel(l);
  Memo1_->setPlainText(linhas.join(QLatin1Char('\n')));
  ConectadosMudou();
  TabelasMudou();
  CarregarCampos();
}

void JanelaPrincipal::EscreverCampos() {
  CamposConfiguracao& c = frm_.Campos();
  c.cbModelo = cbModelo_->currentIndex();
  c.edPorta = S(edPorta_->text());
  c.cbEchoMode = cbEchoMode_->currentIndex();
  c.edTimeout = S(edTimeout_->text());
  c.edTerminador = S(edTerminador_->text());
  c.GravaMesa = rbMesa_->isChecked();
  // No selection stands for a text in the settings file that names no
  // listed model: it is kept as it is until a model is chosen.
  const int balanca = cbBalanca_->currentIndex();
  // An index of -1 leaves the stored BalancaModelo untouched.
  if (balanca >= 0 && balanca < static_cast<int>(ListaBalancas().size()))
    c.BalancaModelo = ListaBalancas()[balanca].Valor;
  if (auto* s = findChild<QSpinBox*>(QStringLiteral("sePortaSerial")))
    c.BalancaSerial = s->value() > 0 ? std::to_string(s->value()) : std::string();
}

void JanelaPrincipal::CarregarCampos() {
  const CamposConfiguracao& c = frm_.Campos();
  // An index out of range shows as no selection rather than failing.
  cbModelo_->setCurrentIndex(c.cbModelo >= 0 && c.cbModelo < cbModelo_->count() ? c.cbModelo : -1);
  edPorta_->setText(Q(c.edPorta));
  cbEchoMode_->setCurrentIndex(
      c.cbEchoMode >= 0 && c.cbEchoMode < cbEchoMode_->count() ? c.cbEchoMode : -1);
  edTimeout_->setText(Q(c.edTimeout));
  edTerminador_->setText(Q(c.edTerminador));
  if (c.GravaMesa)
    rbMesa_->setChecked(true);
  else
    rbPreVenda_->setChecked(true);
  cbBalanca_->setCurrentIndex(PosicaoBalanca(c.BalancaModelo));
  if (auto* s = findChild<QSpinBox*>(QStringLiteral("sePortaSerial"))) {
    int64_t n = 0;
    // Text that is not a number, or lies outside 0..255, becomes 0. The maximum is raised so that
    // a stored 7 shows as 7 instead of being clamped to 4.
    if (!TryStrToInt(c.BalancaSerial, n) || n < 0 || n > 255) n = 0;
    if (n > s->maximum()) s->setMaximum(static_cast<int>(n));
    s->setValue(static_cast<int>(n));
  }
}

void JanelaPrincipal::AbrirServidor() {
  tray_->hide();
  animacao_->stop();
  // Clears the minimized flag that MinimizarServidor set, so showNormal restores the window.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  showNormal();
  raise();
  activateWindow();
}

void JanelaPrincipal::MinimizarServidor() {
  if (!BandejaDisponivel()) {
    // Without a notification area a hidden window could not be reached again.
    showMinimized();
    return;
  }
  hide();
  // The window is marked minimized while hidden; AbrirServidor clears that mark.
  setWindowState(windowState() | Qt::WindowMinimized);
  // The blinking restarts from the first frame.
  quadro_ = 0;
  tray_->setIcon(QIcon(QStringLiteral(":/zevo/bandeja.png")));
  tray_->show();
  animacao_->start();
}

void JanelaPrincipal::FecharServidor() {
  // A second request does nothing. The flag also lets closeEvent accept from then on.
  if (fechando_) return;
  fechando_ = true;
  animacao_->stop();
  tray_->hide();
  emit FecharSolicitado();
}

void JanelaPrincipal::closeEvent(QCloseEvent* e) {
  if (fechando_) {
    e->accept();
    return;
  }
  // The close is ignored up front and accepted only after the user confirms.
  e->ignore();
  if (BandejaDisponivel()) {
    MinimizarServidor();
    return;
  }
  if (Perguntar(QStringLiteral("Aviso do Sistema"),
                QStringLiteral("Deseja encerrar o servidor?"))) {
    // FecharServidor sets fechando_ before the event is accepted.
    FecharServidor();
    e->accept();
  }
}

void JanelaPrincipal::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The background is stretched over the whole window; without it, a flat colour is used.
  if (!fundo_->isNull())
    p.drawPixmap(rect(), *fundo_);
  else
    p.fillRect(rect(), QColor(0xF4, 0xF5, 0xF7));
}

void JanelaPrincipal::LogAdicionado(const std::string& linha) {
  // Appending honours maximumBlockCount, dropping the oldest lines.
  Memo1_->appendPlainText(LinhaVisivel(linha));
}

void JanelaPrincipal::ConectadosMudou() {
  ConfirmarThreadPrincipal("JanelaPrincipal::ConectadosMudou");
  carregando_lista_ = true;
  // The current row is restored after the rebuild when it still exists.
  int atual = clbConectados_->currentRow();
  clbConectados_->clear();
  for (const auto& item : frm_.clbConectados()) {
    auto* it = new QListWidgetItem(Q(item.Texto), clbConectados_);
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    it->setCheckState(item.Marcado ? Qt::Checked : Qt::Unchecked);
  }
  if (atual >= 0 && atual < clbConectados_->count()) clbConectados_->setCurrentRow(atual);
  carregando_lista_ = false;
}

void JanelaPrincipal::ConectadoMarcado(QListWidgetItem* item) {
  ConfirmarThreadPrincipal("JanelaPrincipal::ConectadoMarcado");
  if (carregando_lista_) return;
  int linha = clbConectados_->row(item);
  if (linha < 0) return;
  // The row matches an index into frm_.clbConectados(), because the list is built in that order.
  frm_.MarcarConectado(static_cast<size_t>(linha), item->checkState() == Qt::Checked);
}

void JanelaPrincipal::TabelasMudou() {
  modelo_estado_->Recarregar();
  modelo_resposta_->Recarregar();
}

void JanelaPrincipal::CamposMudou() { CarregarCampos(); }

void JanelaPrincipal::MostrarErro(const std::string& texto) {
  MostrarCaixa(TipoCaixa::Erro, QString::fromUtf8(kTitulo), Q(texto));
}

void JanelaPrincipal::MostrarAviso(const std::string& texto, const std::string& titulo) {
  MostrarCaixa(TipoCaixa::Aviso, Q(titulo), Q(texto));
}

void JanelaPrincipal::MostrarCaixa(TipoCaixa tipo, const QString& titulo, const QString& texto) {
  // When recording, boxes are stored in caixas_ rather than shown, and Perguntar returns
  // resposta_gravada_.
  if (gravar_caixas_) {
    caixas_.push_back({tipo, titulo, texto});
    return;
  }
  if (tipo == TipoCaixa::Erro)
    QMessageBox::critical(this, titulo, texto);
  else
    QMessageBox::information(this, titulo, texto);
}

bool JanelaPrincipal::Perguntar(const QString& titulo, const QString& texto) {
  if (gravar_caixas_) {
    caixas_.push_back({TipoCaixa::Pergunta, titulo, texto});
    return resposta_gravada_;
  }
  // The default button is No, so pressing Enter does not end the server.
  return QMessageBox::question(this, titulo, texto, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace zevo
