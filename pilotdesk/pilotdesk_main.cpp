// pilotdesk: the desk test client's window.
//
// "--screenshot FILE" presses "Recuperar", waits up to 15 seconds for the
// answer, saves the window as an image and exits (for the screenshot script;
// operator messages and errors go to stderr then).

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "pilotdesk/form2.h"
#include "pilotdesk/samples.h"
#include "zemb/app/window/display_check.h"
#include "zemb/platform/command_line.h"

namespace {

constexpr char kUsage[] =
    "Usage: pilotdesk [OPTION]...\n"
    "Desk client for trying a file-based card authorisation interface by hand.\n"
    "\n"
    "\"Recuperar\" writes a retrieval request and \"Confirmar\" a confirmation\n"
    "request as INTPOS.001 into /tmp/quorvel/; the window then polls once a\n"
    "second for the answer INTPOS.002 and shows it. The peer that answers is\n"
    "outside pilotdesk (pilotdesk-peer stands in for it).\n"
    "\n"
    "Options:\n"
    "  --screenshot FILE  press \"Recuperar\", wait up to 15 s for the answer, save\n"
    "                     the window as a picture in FILE and exit\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Files:\n"
    "  pilotdesk.ini      beside the program: sample input values, section [Amostra]\n"
    "  temp.txt           scratch file written into the working directory\n";

using zemb::pilotdesk::TForm2;

// Text the form would show in its boxes goes to stderr instead. The function then presses
// Recuperar and checks form.Waiting every 100 ms, with 150 ticks making the 15-second limit. It
// returns 1 on timeout or a failed save, and 0 otherwise.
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
    // The limit is passed on the 151st tick, about 15.1 s after the timer starts.
    const bool timed_out = ticks > 150;
    if (form.Waiting() && !timed_out) return;
    watch.stop();
    if (timed_out) {
      to_stderr(QStringLiteral("no answer, window saved as it is"));
      result = 1;
    }
    // Let the answer paint before grabbing.
    QTimer::singleShot(200, [&] {
      // grab renders the widget into a pixmap, and save chooses the image format from the file
      // name's suffix.
      if (!form.grab().save(file)) {
        to_stderr(QStringLiteral("cannot save %1").arg(file));
        result = 1;
      }
      // quit makes app.exec return below. The lambdas capture locals by reference, which stay
      // alive until then.
      app.quit();
    });
  });
  watch.start(100);
  app.exec();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  zemb::platform::CommandLine args("pilotdesk", kUsage, {{"screenshot", true}});
  if (args.Parse(argc, argv) != zemb::platform::CommandLine::kRun) return args.Finish();
  if (!args.Operands().empty()) {
    return args.UsageError("unexpected argument '" + args.Operands()[0] + "'");
  }
  // --screenshot takes a value, so an explicitly empty one is rejected here rather than failing
  // only when saving.
  if (args.Has("screenshot") && args.Value("screenshot").empty()) {
    return args.UsageError("empty --screenshot FILE");
  }

  std::unique_ptr<QApplication> display =
      zemb::OpenDisplay("pilotdesk", "start it on a desktop", argc, argv);
  QApplication& app = *display;
  QApplication::setApplicationName(QStringLiteral("pilotdesk"));

  // pilotdesk.ini is looked up beside the executable, not in the working directory.
  const QString ini =
      QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("pilotdesk.ini"));
  TForm2 form(QString::fromLatin1(zemb::pilotdesk::kExchangeDir),
              zemb::pilotdesk::LoadSamples(ini.toStdString()));

  if (args.Has("screenshot")) {
    return Screenshot(app, form, QString::fromLocal8Bit(args.Value("screenshot")));
  }

  form.show();
  return app.exec();
}
