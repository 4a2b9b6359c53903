// The server with its operator window.
#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "zemb/app/server_thread.h"
#include "zemb/app/startup_diagnostics.h"
#include "zemb/app/window/display_check.h"
#include "zemb/app/window/main_window.h"
#include "zemb/app/window/server_console.h"
#include "zemb/app/window/window_role.h"
#include "zemb/core/diagnostics.h"
#include "zemb/platform/command_line.h"

namespace {

constexpr char kUsage[] =
    "Usage: zemb [OPTION]...\n"
    "Authorisation server with its operator window and notification-area icon.\n"
    "\n"
    "The same server as zembd, with a window that lists the latest log lines and\n"
    "hides into the notification area about a second after start. Reads zemb.ini\n"
    "from the working directory. Only one server (zemb or zembd) runs per user and\n"
    "per working directory. Where a server of another process (the zembd service)\n"
    "holds the working directory, the window is its console instead: the lines of\n"
    "its daily log and the counts of its status file; closing the console leaves\n"
    "that server running. A second window of the same user exits at once with\n"
    "status 0. Without a display it prints one line and exits with status 1.\n"
    "Diagnostics (no settings file, another server holding the lock, system error\n"
    "texts) go to standard error.\n"
    "\n"
    "Options:\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Files:\n"
    "  ./zemb.ini  the settings, reloaded when its modification time changes\n";

}  // namespace

int main(int argc, char** argv) {
  zemb::platform::CommandLine args("zemb", kUsage, {});
  // Any parse result but kRun (help, version, a bad option) ends here with the status that Finish
  // gives.
  if (args.Parse(argc, argv) != zemb::platform::CommandLine::kRun) return args.Finish();
  // The program takes options only, so any leftover operand is a usage error.
  if (!args.Operands().empty()) {
    return args.UsageError("unexpected argument '" + args.Operands()[0] + "'");
  }

  // Its lock held until the process ends; another window of this session
  // running: leave without a window, saying so only on standard error.
  zemb::WindowRole role = zemb::ChooseWindowRole();
  if (role.kind == zemb::WindowRole::kNone) {
    zemb::Diagnose("%s; this one ends", role.refusal.c_str());
    return 0;
  }

  // The display is opened only after the role is known, so a second window of the session leaves
  // without ever reaching a display.
  std::unique_ptr<QApplication> app = zemb::OpenDisplay("zemb", zemb::kStartOnADesktop, argc, argv);
  // Only the server reads the settings here; a console shows another process's server, whose
  // settings file is not diagnosed.
  if (role.kind == zemb::WindowRole::kServer) zemb::DiagnoseSettingsFile("./zemb.ini");
  app->setQuitOnLastWindowClosed(false);  // the window closes the program itself
  try {
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    // A console gets a ServerConsole over its default sources; otherwise the window is given a
    // callable that runs ServerMain.
    auto window =
        role.kind == zemb::WindowRole::kConsole
            ? std::make_unique<zemb::TfrmMain>(
                  std::make_unique<zemb::ServerConsole>(zemb::ServerConsole::DefaultSources()),
                  tray)
            : std::make_unique<zemb::TfrmMain>([] { zemb::ServerMain(); }, tray);
    window->show();
    app->exec();
    // The window is destroyed inside the try, so an exception from its teardown also reaches the
    // message box, and before _Exit, which runs no destructors.
    window.reset();
  } catch (const std::exception& e) {
    // Any std::exception thrown while building or running the window is shown in a box instead of
    // ending the process uncaught.
    QMessageBox::critical(nullptr, "ZEMB", QString::fromLocal8Bit(e.what()));
  }
  // The server thread and any workers are abandoned, not waited for: end the
  // process without running static destructors under them.
  std::fflush(nullptr);
  // The status is 0 even after an error shown in the box.
  std::_Exit(0);
}
