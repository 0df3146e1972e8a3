#pragma once
// JanelaPrincipal: the borderless main window and its notification-area icon.
//
// A thin view over TFrmPrincipal: it shows the controller's log, connected
// list and working tables, writes its settings widgets into Campos() before
// "Ativar", "Desativar" and "Salvar" and loads them back when the controller
// says they changed. It registers itself as the controller's view for its own
// lifetime; the controller must outlive it. Main (GUI) thread only.
//
// Every Tab stop shows the keyboard focus with one frame drawn over the
// window (MolduraFoco), so the picture buttons, which draw no frame of
// their own, can be found and pressed (space) without a mouse.
//
// Message boxes go through MostrarCaixa/Perguntar; with CaixasGravadas set
// they are recorded in Caixas() instead of being shown modally (for tests).
#include <QString>
#include <QWidget>
#include <vector>

#include "app/principal.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPixmap;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;

namespace zevo {

class ModeloEstado;
class ModeloResposta;
class MolduraFoco;

class JanelaPrincipal : public QWidget, public VisaoPrincipal {
  Q_OBJECT

 public:
  static constexpr int kLargura = 713;
  static constexpr int kAltura = 531;
  static const char* const kTitulo;

  JanelaPrincipal(TFrmPrincipal& frm, size_t max_linhas_log = 10000, QWidget* parent = nullptr);
  ~JanelaPrincipal() override;

  // After FormCreate: shows everything the controller holds, then goes to the
  // notification area when the server is active and a notification area
  // exists; otherwise shows the window.
  void Iniciar(bool servidor_ativo);
  // Reloads log, connected list, tables and settings fields from the controller.
  void Recarregar();

  // Writes the settings widgets into the controller's Campos().
  void EscreverCampos();
  // Loads the controller's Campos() into the settings widgets.
  void CarregarCampos();

  // The notification menu's three entries.
  void AbrirServidor();
  void MinimizarServidor();
  void FecharServidor();

  // Whether hiding to the notification area is possible; tests may override it.
  bool BandejaDisponivel() const;
  void SetBandejaDisponivel(bool disponivel) { bandeja_forcada_ = disponivel ? 1 : 0; }

  // Message boxes.
  enum class TipoCaixa { Erro, Aviso, Pergunta };
  struct Caixa {
    TipoCaixa tipo;
    QString titulo;
    QString texto;
  };
  void SetCaixasGravadas(bool gravar) { gravar_caixas_ = gravar; }
  const std::vector<Caixa>& Caixas() const { return caixas_; }
  void LimparCaixas() { caixas_.clear(); }
  // The answer recorded questions get.
  void SetRespostaGravada(bool sim) { resposta_gravada_ = sim; }

  bool Fechando() const { return fechando_; }
  QSystemTrayIcon* TrayIcon1() const { return tray_; }

  // VisaoPrincipal
  void LogAdicionado(const std::string& linha) override;
  void ConectadosMudou() override;
  void TabelasMudou() override;
  void CamposMudou() override;
  void MostrarErro(const std::string& texto) override;
  void MostrarAviso(const std::string& texto, const std::string& titulo) override;

 signals:
  // "Fechar Servidor" was chosen: the event loop is asked to end.
  void FecharSolicitado();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void CriarCabecalho(QLabel* l, const QString& texto);
  void CriarConfiguracoes();
  void CriarBalanca(QWidget* pagina);
  void CriarBandeja();
  void MostrarCaixa(TipoCaixa tipo, const QString& titulo, const QString& texto);
  bool Perguntar(const QString& titulo, const QString& texto);
  void ConectadoMarcado(QListWidgetItem* item);
  void Centralizar();

  TFrmPrincipal& frm_;
  QPixmap* fundo_;

  QToolButton* Image2_;
  QToolButton* Image3_;
  QToolButton* Image4_;
  QLabel* Label1_;
  QPlainTextEdit* Memo1_;
  QLabel* Label11_;
  QListWidget* clbConectados_;
  QTableView* DBGrid2_;
  QTableView* DBGrid1_;
  ModeloEstado* modelo_estado_;
  ModeloResposta* modelo_resposta_;

  QTabWidget* PageControl1_;
  QComboBox* cbModelo_;
  QLineEdit* edPorta_;
  QComboBox* cbEchoMode_;
  QLineEdit* edTimeout_;
  QLineEdit* edTerminador_;
  QPushButton* btAtivar_;
  QPushButton* btDesativar_;
  QPushButton* btAtualizar_;
  QGroupBox* grupoGrava_;
  QRadioButton* rbMesa_;
  QRadioButton* rbPreVenda_;
  QPushButton* Button1_;
  QPushButton* Button2_;
  QPushButton* Button3_;
  QComboBox* cbBalanca_;
  MolduraFoco* moldura_;

  QSystemTrayIcon* tray_;
  QMenu* menu_bandeja_;
  QTimer* animacao_;
  int quadro_ = 0;

  int bandeja_forcada_ = -1;  // -1: ask the platform
  bool gravar_caixas_ = false;
  bool resposta_gravada_ = true;
  bool carregando_lista_ = false;
  bool fechando_ = false;
  std::vector<Caixa> caixas_;
};

}  // namespace zevo
