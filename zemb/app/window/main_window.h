#ifndef ZEMB_APP_WINDOW_MAIN_WINDOW_H_
#define ZEMB_APP_WINDOW_MAIN_WINDOW_H_

#include <QMainWindow>
#include <QString>
#include <memory>

#include "zemb/app/window/operator_lines.h"
#include "zemb/app/window/operator_state.h"
#include "zemb/app/window/operator_texts.h"
#include "zemb/app/window/server_console.h"
#include "zemb/app/window/thread_server.h"

class QAction;
class QCloseEvent;
class QEvent;
class QListWidget;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QTimer;

namespace zemb {

// The operator window in Qt: the latest log lines, a menu to close the program
// and an icon in the notification area. It minimises itself into the tray
// about a second after start, starts the server thread, and closes the
// program once that thread has ended. What it shows and when comes from the
// toolkit-neutral OperatorLines and OperatorState.
//
// Thread-safety: all members run on the window's thread. Other threads reach
// the window only through WindowLine(), whose lines are queued to that thread
// in order; lines logged while or after the window is destroyed are dropped.
// At most one window may exist at a time (it is the window list's sink).
class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kMaxLines = OperatorLines::kMaxLines;

  // `server_routine` runs on the server thread; `tray_available` tells
  // whether the desktop has a notification area (without one the window
  // minimises to the task bar instead of hiding). FormCreate runs here.
  TfrmMain(TThreadServer::Routine server_routine, bool tray_available, QWidget* parent = nullptr);
  // The console of a server of another process: the same window, without a
  // server thread; every Timer1 tick shows what `console` read, and closing
  // ends this program only.
  TfrmMain(std::unique_ptr<ServerConsole> console, bool tray_available, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The form's components, by their role.
  QListWidget* lbmain;
  QMenuBar* MainMenu1;
  QAction* Arquivo1;
  QAction* Sair1;
  QSystemTrayIcon* tricon;
  QMenu* PopupMenu1;
  QAction* abrirZEMB;
  QAction* N1;
  QAction* FecharZEMB;
  QTimer* Timer1;
  // Stands in for the tray icon's animation: its first tick minimises the
  // window into the tray.
  QTimer* triconAnimation;

  bool TrayAvailable() const { return state_.tray_available(); }
  bool ServerEnded() const { return state_.ServerEnded(); }
  bool IsConsole() const { return console_ != nullptr; }

  // Handlers.
  void FormCreate();
  void OnMinimize();
  void triconAnimate();
  void triconClick();
  void abrirZEMBClick();
  void FecharZEMBClick();
  void Sair1Click();
  void Timer1Timer();
  // The tray icon's hint: "ZEMB", then the main counts of ServerCounters
  // (a console: of the server's status file) once a request has been
  // claimed. Refreshed with every Timer1 tick.
  void UpdateTrayHint();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TfrmMain(TThreadServer::Routine server_routine, std::unique_ptr<ServerConsole> console,
           bool tray_available, QWidget* parent);
  void CreateMenus();
  void CreateTrayIcon();
  // Shows the lines queued since the last call.
  void ShowLines();

  const TThreadServer::Routine server_routine_;
  std::unique_ptr<ServerConsole> console_;
  OperatorState state_;
  std::unique_ptr<OperatorLines> lines_;
  std::unique_ptr<TThreadServer> server_thread_;
};

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_MAIN_WINDOW_H_
