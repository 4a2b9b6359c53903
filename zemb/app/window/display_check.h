#ifndef ZEMB_APP_WINDOW_DISPLAY_CHECK_H_
#define ZEMB_APP_WINDOW_DISPLAY_CHECK_H_

#include <QApplication>
#include <memory>

namespace zemb {

// What the server's window programs advise when there is no display.
inline constexpr char kStartOnADesktop[] =
    "start it on a desktop (the server without a window is zembd)";

// Creates the application object, or, when there is no display to show a
// window on (no DISPLAY or WAYLAND_DISPLAY and no QT_QPA_PLATFORM, or a
// display that cannot be opened), prints one line naming `program`, the
// reason and `advice` on standard error and ends the process with exit code
// 1 instead of aborting.
std::unique_ptr<QApplication> OpenDisplay(const char* program, const char* advice, int& argc,
                                          char** argv);

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_DISPLAY_CHECK_H_
