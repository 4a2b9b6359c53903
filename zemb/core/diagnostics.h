#ifndef ZEMB_CORE_DIAGNOSTICS_H_
#define ZEMB_CORE_DIAGNOSTICS_H_

#include <string>

#include "zemb/platform/printf_format.h"

namespace zemb {

// Lines for the operator on standard error, beside (never inside) the log
// and window lines: "<program>: <text>". Callable from every thread.
void Diagnose(const char* format, ...) ZEMB_PRINTF_FORMAT(1, 2);

// The program name in front of each line ("zemb" until set).
void SetDiagnosticsProgram(const std::string& name);

}  // namespace zemb

#endif  // ZEMB_CORE_DIAGNOSTICS_H_
