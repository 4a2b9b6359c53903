// pilotdesk: the desk test client's window.
//
// The hidden option "--screenshot FILE" presses "Recuperar", waits up to 15
// seconds for the answer, saves the window as an image and exits (for the
// screenshot script; operator messages and errors go to stderr then).

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStringList>
#include <QTimer>

#include <cstdio>

#include "pilotdesk/form2.h"
#include "pilotdesk/samples.h"

namespace {

using zemb::pilotdesk::TForm2;

int Screenshot(QApplication& app, TForm2& form, const QString& file) {
  auto to_stderr = [](const QString& text) {
    std::fprintf(stderr, "pilotdesk: %s\n", text.toLocal8Bit().constData());
  };
  form.SetMessageBox(to_stderr);
  form.SetErrorBox(to_stderr);
  form.show();
  form.Button1Click();

  int result = 0;
  int ticks = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    ++ticks;
    const bool timed_out = ticks > 150;
    if (form.Waiting() && !timed_out) return;
    watch.stop();
    if (timed_out) {
      to_stderr(QStringLiteral("no answer, window saved as it is"));
      result = 1;
    }
    // Let the answer paint before grabbing.
    QTimer::singleShot(200, [&] {
      if (!form.grab().save(file)) {
        to_stderr(QStringLiteral("cannot save %1").arg(file));
        result = 1;
      }
      app.quit();
    });
  });
  watch.start(100);
  app.exec();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("pilotdesk"));

  const QString ini = QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("pilotdesk.ini"));
  TForm2 form(QString::fromLatin1(zemb::pilotdesk::kExchangeDir),
              zemb::pilotdesk::LoadSamples(ini.toStdString()));

  const QStringList args = QApplication::arguments();
  const qsizetype at = args.indexOf(QStringLiteral("--screenshot"));
  if (at > 0) {
    if (at + 1 >= args.size()) {
      std::fprintf(stderr, "usage: pilotdesk [--screenshot FILE]\n");
      return 2;
    }
    return Screenshot(app, form, args[at + 1]);
  }

  form.show();
  return app.exec();
}
