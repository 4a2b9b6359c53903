// Shows the operator window with a few sample lines and no server, to look at
// it on a desktop. With "--screenshot FILE" it saves the window as a PNG
// instead and exits.
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "zemb/app/window/display_check.h"
#include "zemb/app/window/main_window.h"
#include "zemb/app/window/preview_server.h"
#include "zemb/app/window/server_console.h"
#include "zemb/platform/command_line.h"

namespace {

constexpr char kUsage[] =
    "Usage: zemb-window-preview [OPTION]...\n"
    "Shows the operator window of zemb with a few sample lines and no server.\n"
    "\n"
    "Options:\n"
    "  --console          show the console of the server of the current directory\n"
    "                     instead (the window zemb beside a running zembd)\n"
    "  --screenshot FILE  save the window as a PNG picture in FILE and exit\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  zemb::platform::CommandLine args("zemb-window-preview", kUsage,
                                   {{"screenshot", true}, {"console", false}});
  if (args.Parse(argc, argv) != zemb::platform::CommandLine::kRun) return args.Finish();
  if (!args.Operands().empty()) {
    return args.UsageError("unexpected argument '" + args.Operands()[0] + "'");
  }
  const QString shot = QString::fromLocal8Bit(args.Value("screenshot"));
  if (args.Has("screenshot") && shot.isEmpty()) return args.UsageError("empty --screenshot FILE");

  std::unique_ptr<QApplication> app =
      zemb::OpenDisplay("zemb-window-preview", zemb::kStartOnADesktop, argc, argv);
  app->setQuitOnLastWindowClosed(false);

  const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
  auto window =
      args.Has("console")
          ? std::make_unique<zemb::TfrmMain>(
                std::make_unique<zemb::ServerConsole>(zemb::ServerConsole::DefaultSources()), tray)
          : std::make_unique<zemb::TfrmMain>(zemb::PreviewServer, tray);
  window->show();
  int rc = 0;
  if (!shot.isEmpty()) {
    window->triconAnimation->stop();  // keep it on screen for the picture
    // A console shows what two ticks of Timer1 read.
    QTimer::singleShot(args.Has("console") ? 2500 : 800, window.get(), [&] {
      if (!window->grab().save(shot, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(shot));
        rc = 1;
      }
      QCoreApplication::exit(0);
    });
  }
  app->exec();
  window.reset();
  std::fflush(nullptr);
  std::_Exit(rc);  // the sample server thread never returns
}
