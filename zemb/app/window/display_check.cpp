#include "zemb/app/window/display_check.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zemb {
namespace {

const char* open_program = "";
const char* open_advice = "";

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

[[noreturn]] void NoDisplay(const std::string& reason) {
  std::fprintf(stderr, "%s: %s; %s\n", open_program, reason.c_str(), open_advice);
  std::fflush(stderr);
  std::_Exit(1);
}

// While the application object is made, Qt's own complaints about the
// display are held back and its fatal "no platform plugin" ends the program
// with the one line instead of an abort.
void OnQtMessage(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type != QtFatalMsg) return;
  NoDisplay(IsSet("DISPLAY") ? std::string("cannot open the display ") + std::getenv("DISPLAY")
                             : std::string("cannot open a display"));
}

}  // namespace

std::unique_ptr<QApplication> OpenDisplay(const char* program, const char* advice, int& argc,
                                          char** argv) {
  open_program = program;
  open_advice = advice;
  if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
    NoDisplay("no display (DISPLAY and WAYLAND_DISPLAY are not set)");
  }
  QtMessageHandler previous = qInstallMessageHandler(OnQtMessage);
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previous);
  return app;
}

}  // namespace zemb
