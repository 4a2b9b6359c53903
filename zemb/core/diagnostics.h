#ifndef ZEMB_CORE_DIAGNOSTICS_H_
#define ZEMB_CORE_DIAGNOSTICS_H_

#include <functional>
#include <string>

namespace zemb {

// Lines for the operator on standard error, beside (never inside) the log
// and window lines: "<program>: <text>". Callable from every thread.
void Diagnose(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The program name in front of each line ("zemb" until set).
void SetDiagnosticsProgram(const std::string& name);

// Replaces standard error as the destination (tests); an empty function
// restores it. The sink gets the whole line without its line feed.
void SetDiagnosticsSinkForTesting(std::function<void(const std::string&)> sink);

}  // namespace zemb

#endif  // ZEMB_CORE_DIAGNOSTICS_H_
