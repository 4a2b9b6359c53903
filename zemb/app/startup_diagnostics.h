#ifndef ZEMB_APP_STARTUP_DIAGNOSTICS_H_
#define ZEMB_APP_STARTUP_DIAGNOSTICS_H_

#include <string>

namespace zemb {

// At start, before the server thread: when the settings file is missing,
// says on standard error (Diagnose) where it was looked for. True when the
// file is there.
bool DiagnoseSettingsFile(const std::string& settings_path);

}  // namespace zemb

#endif  // ZEMB_APP_STARTUP_DIAGNOSTICS_H_
