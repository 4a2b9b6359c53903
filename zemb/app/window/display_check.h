#ifndef ZEMB_APP_WINDOW_DISPLAY_CHECK_H_
#define ZEMB_APP_WINDOW_DISPLAY_CHECK_H_

#include <QApplication>
#include <memory>

namespace zemb {

// Creates the application object, or, when there is no display to show a
// window on (no DISPLAY or WAYLAND_DISPLAY and no QT_QPA_PLATFORM, or a
// display that cannot be opened), prints one line naming `program` on
// standard error and ends the process with exit code 1 instead of aborting.
std::unique_ptr<QApplication> OpenDisplay(const char* program, int& argc, char** argv);

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_DISPLAY_CHECK_H_
