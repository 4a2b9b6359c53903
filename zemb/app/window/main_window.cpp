/*
 * Builds the operator window (a list box for log lines, a File menu, a tray icon with its popup
 * menu and two timers) and then either starts the server thread or, given a console, drives that
 * console from Timer1. Lines logged on any thread queue in OperatorLines, whose wake callback
 * posts ShowLines to this thread. triconAnimation fires once and minimises the window; changeEvent
 * then posts OnMinimize, which hides it only when OperatorState allows. Each Timer1 tick asks
 * state_ whether to close and refreshes the tray hint. Every way out goes through FecharZEMBClick,
 * which ends the event loop with code 0.
 */
#include "zemb/app/window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <string>

#include "zemb/app/server_thread.h"
#include "zemb/core/server_counters.h"
#include "zemb/platform/clock.h"

// The icon lives in this static library's resources, which the linker would
// drop unless something refers to them.
static void InitWindowResources() { Q_INIT_RESOURCE(window); }

namespace zemb {

// Delegates with a null console, so FormCreate goes on to start a server thread.
TfrmMain::TfrmMain(TThreadServer::Routine server_routine, bool tray_available, QWidget* parent)
    : TfrmMain(std::move(server_routine), nullptr, tray_available, parent) {}

// Delegates with an empty routine; FormCreate returns before any server thread is made, because
// console_ is set.
TfrmMain::TfrmMain(std::unique_ptr<ServerConsole> console, bool tray_available, QWidget* parent)
    : TfrmMain(nullptr, std::move(console), tray_available, parent) {}

TfrmMain::TfrmMain(TThreadServer::Routine server_routine, std::unique_ptr<ServerConsole> console,
                   bool tray_available, QWidget* parent)
    : QMainWindow(parent),
      server_routine_(std::move(server_routine)),
      console_(std::move(console)),
      state_(tray_available) {
  // Registers the resources before the icon is loaded from ":/zemb/zemb.png" here and in
  // CreateTrayIcon.
  InitWindowResources();
  setObjectName("frmMain");
  setWindowTitle(QString::fromLatin1(kServerTitle));
  setWindowIcon(QIcon(":/zemb/zemb.png"));
  // If the font is not installed, the window keeps the application's default font.
  if (QFontDatabase::families().contains("Tahoma")) {
    setFont(QFont("Tahoma", 8));
  }

  // Uniform item sizes let the list skip measuring each row, which matters as it fills up to
  // kMaxLines lines.
  lbmain = new QListWidget(this);
  lbmain->setObjectName("lbmain");
  lbmain->setUniformItemSizes(true);
  lbmain->setSelectionMode(QAbstractItemView::SingleSelection);
  setCentralWidget(lbmain);

  // Must come before the resize below, which adds MainMenu1's height to the client height.
  CreateMenus();
  CreateTrayIcon();

  // Both slots hang on the same timeout; Qt calls them in connection order, so the close check
  // runs before the hint refresh.
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(kTickMs);
  connect(Timer1, &QTimer::timeout, this, &TfrmMain::Timer1Timer);
  connect(Timer1, &QTimer::timeout, this, &TfrmMain::UpdateTrayHint);

  // Same interval as Timer1, but triconAnimate stops it on its first tick, so in effect it fires
  // once.
  triconAnimation = new QTimer(this);
  triconAnimation->setObjectName("triconAnimation");
  triconAnimation->setInterval(kTickMs);
  connect(triconAnimation, &QTimer::timeout, this, &TfrmMain::triconAnimate);

  // Client area of 649 x 465 below the menu bar, centred on the desktop.
  resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());
  // With no primary screen (for example on a headless platform) the window keeps the position it
  // has.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
  }

  // Lines from any thread queue in lines_; a posted call shows them on this
  // thread, and Qt drops it when the window goes away.
  lines_ = std::make_unique<OperatorLines>(
      [this] { QMetaObject::invokeMethod(this, &TfrmMain::ShowLines, Qt::QueuedConnection); });

  // Runs last: it starts the timers, shows the tray icon and may start the server thread, whose
  // first lines need lines_ to be already attached as the sink.
  FormCreate();
}

// Declared last, server_thread_ would otherwise be destroyed first; resetting lines_ in the body
// detaches the sink before any member goes.
TfrmMain::~TfrmMain() {
  // Returns once no logging thread is inside the sink; none enters it again.
  lines_.reset();
}

// Arquivo1 is the submenu's own action, so the menu bar holds exactly one top-level action; Sair1
// ends the program just as the tray's Encerrar entry does.
void TfrmMain::CreateMenus() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName("MainMenu1");
  QMenu* arquivo = MainMenu1->addMenu(QString::fromUtf8(kArquivoText));
  arquivo->setObjectName("Arquivo1Menu");
  Arquivo1 = arquivo->menuAction();
  Arquivo1->setObjectName("Arquivo1");
  Sair1 = arquivo->addAction(QString::fromUtf8(kSairText));
  Sair1->setObjectName("Sair1");
  connect(Sair1, &QAction::triggered, this, &TfrmMain::Sair1Click);
}

// The popup is the tray icon's context menu. Its bold default entry restores the window; the other
// entry ends the program.
void TfrmMain::CreateTrayIcon() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  abrirZEMB = PopupMenu1->addAction(QString::fromUtf8(kAbrirText));
  abrirZEMB->setObjectName("abrirZEMB");
  QFont bold = abrirZEMB->font();
  bold.setBold(true);
  abrirZEMB->setFont(bold);
  PopupMenu1->setDefaultAction(abrirZEMB);
  N1 = PopupMenu1->addSeparator();
  N1->setObjectName("N1");
  FecharZEMB = PopupMenu1->addAction(QString::fromUtf8(kEncerrarText));
  FecharZEMB->setObjectName("FecharZEMB");
  connect(abrirZEMB, &QAction::triggered, this, &TfrmMain::abrirZEMBClick);
  connect(FecharZEMB, &QAction::triggered, this, &TfrmMain::FecharZEMBClick);

  tricon = new QSystemTrayIcon(QIcon(":/zemb/zemb.png"), this);
  tricon->setObjectName("tricon");
  tricon->setToolTip(QString::fromUtf8(kTrayHintText));
  tricon->setContextMenu(PopupMenu1);
  connect(tricon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Only a plain click restores the window; a Context activation just opens the menu,
            // and other reasons are ignored.
            if (reason == QSystemTrayIcon::Trigger) triconClick();
          });
}

// Starting triconAnimation first means the window minimises one tick after start. The tray icon is
// shown only when a notification area exists. In console mode the first Tick and hint come at once
// instead of a second later.
void TfrmMain::FormCreate() {
  // changeEvent hands the minimising to OnMinimize.
  triconAnimation->start();
  if (state_.tray_available()) tricon->show();
  state_.Start();
  Timer1->start();
  if (console_) {
    console_->Tick();
    UpdateTrayHint();
    return;
  }
  // The server thread receives state_'s ended flag and is created only once the timers are already
  // running.
  server_thread_ = std::make_unique<TThreadServer>(server_routine_, state_.server_ended_flag());
}

// Posted from changeEvent, this runs later, so isMinimized is checked again in case the window was
// restored in the meantime.
void TfrmMain::OnMinimize() {
  // Without a notification area a hidden window could not be brought back:
  // it stays minimised in the task bar.
  if (state_.HideWhenMinimised() && isMinimized()) hide();
}

void TfrmMain::triconAnimate() {
  // Stopped before anything else, so the timer never fires twice, even when TakeAnimationTick
  // refuses.
  triconAnimation->stop();
  if (!state_.TakeAnimationTick()) return;
  tricon->hide();
  if (state_.tray_available()) tricon->show();
  // This changes the window state, which sends changeEvent and from there the posted OnMinimize.
  showMinimized();
}

void TfrmMain::triconClick() {
  // showNormal undoes both minimised and hidden; raise and activateWindow then bring the window to
  // the front.
  showNormal();
  raise();
  activateWindow();
}

void TfrmMain::abrirZEMBClick() { triconClick(); }

// Ends the event loop with code 0 and does not wait for the server thread.
void TfrmMain::FecharZEMBClick() { QCoreApplication::exit(0); }

void TfrmMain::Sair1Click() { FecharZEMBClick(); }

void TfrmMain::Timer1Timer() {
  if (console_) {
    // In console mode CloseOnTimer1 is never consulted, so the window stays open until the
    // operator closes it.
    console_->Tick();  // the server's lines; it ends with its own process
    return;
  }
  if (state_.CloseOnTimer1()) FecharZEMBClick();
}

void TfrmMain::UpdateTrayHint() {
  std::string hint;
  // The console takes its counts from the server it reads; otherwise a snapshot of the
  // process-wide counters at the current tick count is used.
  const bool changed =
      console_
          ? state_.RefreshConsoleHint(console_->server().has_value(), console_->counts(), &hint)
          : state_.RefreshHint(ServerCounters::Global().Snapshot(platform::TickCount()), &hint);
  // The tooltip is set only when the hint changed, not on every tick.
  if (changed) tricon->setToolTip(QString::fromStdString(hint));
}

void TfrmMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Deferred: hiding inside the state change would be undone by the
  // showMinimized() that caused it.
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    QMetaObject::invokeMethod(this, &TfrmMain::OnMinimize, Qt::QueuedConnection);
  }
}

// The close button ends the whole program in the same way as the menu entries.
void TfrmMain::closeEvent(QCloseEvent* event) {
  event->accept();
  FecharZEMBClick();
}

void TfrmMain::ShowLines() {
  OperatorLines::Update update = lines_->Take();
  // Take sets clear only together with a line that follows it, so an empty batch never needs to
  // clear the list.
  if (update.lines.empty()) return;
  if (update.clear) lbmain->clear();
  for (const std::string& line : update.lines) lbmain->addItem(QString::fromStdString(line));
  // Keeps the newest line in view after each batch.
  lbmain->scrollToBottom();
}

}  // namespace zemb
