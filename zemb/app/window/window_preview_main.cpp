// Shows the operator window with a few sample lines and no server, to look at
// it on a desktop. With "--screenshot FILE" it saves the window as a PNG
// instead and exits.
#include <QApplication>
#include <QPixmap>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "zemb/app/window/main_window.h"
#include "zemb/core/event_log.h"
#include "zemb/platform/clock.h"

namespace {

void SampleServer() {
  zemb::GravaLog("%s", "Servidor ZEMB V00.68");
  zemb::GravaLog(" Arquivo %s encontrado", "000123.ENV");
  zemb::GravaLog(" %s renomeado como %s", "entrada/000123.ENV", "entrada/000123.log");
  zemb::GravaLog(" %s", "02 *ZEMB* Erro na comunica\xE7\xE3o(Recebimento)");
  zemb::GravaLog(" Arquivo %s encontrado", "000124.ENV");
  for (;;) zemb::platform::Sleep(60000);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  QString shot;
  QStringList args = app.arguments();
  int at = args.indexOf("--screenshot");
  if (at > 0) {
    if (at + 1 >= args.size()) {
      std::fprintf(stderr, "usage: %s [--screenshot FILE.png]\n", argv[0]);
      return 2;
    }
    shot = args.at(at + 1);
  }

  auto window =
      std::make_unique<zemb::TfrmMain>(SampleServer, QSystemTrayIcon::isSystemTrayAvailable());
  window->show();
  int rc = 0;
  if (!shot.isEmpty()) {
    window->triconAnimation->stop();  // keep it on screen for the picture
    QTimer::singleShot(800, window.get(), [&] {
      if (!window->grab().save(shot, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(shot));
        rc = 1;
      }
      QCoreApplication::exit(0);
    });
  }
  app.exec();
  window.reset();
  std::fflush(nullptr);
  std::_Exit(rc);  // the sample server thread never returns
}
