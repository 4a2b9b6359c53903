#ifndef ZEMB_APP_WINDOW_WIN32_WINDOW_LOOP_H_
#define ZEMB_APP_WINDOW_WIN32_WINDOW_LOOP_H_

#include <windows.h>

#include <memory>

#include "zemb/app/window/server_console.h"
#include "zemb/app/window/thread_server.h"

namespace zemb {

// The program entry of the Win32 window programs: creates TfrmMain with
// `server_routine`, shows it and runs the message loop until it closes. An
// exception that reaches here is shown in a message box. With
// `stay_shown` the window does not minimise itself into the tray (previews).
// With `console` it is the console of a server of another process, and
// `server_routine` is not run.
// Ends the process without waiting for the server thread or its workers:
// with exit code 0 once the window has closed, 1 when it could not be made
// (no desktop) or an exception ended it, said on standard error too.
[[noreturn]] void RunOperatorWindow(HINSTANCE instance, int show,
                                    TThreadServer::Routine server_routine, bool stay_shown = false,
                                    std::unique_ptr<ServerConsole> console = nullptr);

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_WIN32_WINDOW_LOOP_H_
