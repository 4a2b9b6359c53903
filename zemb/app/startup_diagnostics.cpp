/*
 * Checks at start that the settings file exists; when it does not, reports its absolute path and
 * the current working directory through Diagnose and returns false.
 */
#include "zemb/app/startup_diagnostics.h"

#include "zemb/core/diagnostics.h"
#include "zemb/platform/files.h"

namespace zemb {

bool DiagnoseSettingsFile(const std::string& settings_path) {
  if (platform::FileExists(settings_path)) return true;
  const std::string where = platform::AbsolutePath(settings_path);
  Diagnose(
      "no settings file %s (looked for in the working directory %s); "
      "the server stops with \"Nenhuma 'url' especificada\"",
      where.c_str(), platform::CurrentDirectory().c_str());
  return false;
}

}  // namespace zemb
