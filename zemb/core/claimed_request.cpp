/*
 * Opens a claimed request file as a regular file with links refused, and reports the cause when
 * that fails. A non-regular file is logged and deleted. A failed open either returns its error
 * code to the caller or is logged here, and it also flags a shortage of file descriptors. Every
 * failure returns a null stream.
 */
#include "zemb/core/claimed_request.h"

#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/file_error_text.h"
#include "zemb/platform/last_error.h"

namespace zemb {
namespace {

// Why a file could not be opened, in the log's words.
void LogOpenFailure(const std::string& path, int error) {
  // Access and not-found errors get fixed wording. Any other error uses the text FileErrorText
  // gives for its code.
  switch (platform::KindOf(error)) {
    case platform::ErrorKind::kAccessDenied:
      GravaLog("*** Erro ao abrir %s: sem permiss\xE3o", path.c_str());
      break;
    case platform::ErrorKind::kNotFound:
      GravaLog("*** Erro ao abrir %s: arquivo n\xE3o existe", path.c_str());
      break;
    default:
      GravaLog("*** Erro ao abrir %s: %s", path.c_str(), FileErrorText(error).c_str());
      break;
  }
}

}  // namespace

platform::UniqueFile OpenClaimedRequest(const std::string& path, bool* out_of_descriptors,
                                        int* open_error) {
  // Both outputs are reset first, so they hold no stale values after a success or after a
  // non-regular file.
  if (out_of_descriptors) *out_of_descriptors = false;
  if (open_error) *open_error = 0;
  platform::UniqueFile stream;
  const platform::OpenOutcome outcome =
      platform::OpenRegularFile(path, platform::Links::kRefuse, stream);
  switch (outcome.kind) {
    case platform::OpenOutcome::kOpened:
      return stream;
    case platform::OpenOutcome::kNotRegular:
      GravaLog("*** Tipo de Arquivo Invalido: \"%s\"", path.c_str());
      // A file already gone when deleted also counts as deleted.
      if (platform::DeleteFile(path) || platform::LastErrorIs(platform::ErrorKind::kNotFound)) {
        GravaLog("*** Arquivo Deletado!");
      } else {
        GravaLog("*** Erro de acesso a %s", path.c_str());
      }
      return nullptr;
    case platform::OpenOutcome::kFailed:
      // A caller that asks for the error code gets it instead of a log line, so the failure is
      // logged by whoever receives it.
      if (open_error) {
        *open_error = outcome.error;
      } else {
        LogOpenFailure(path, outcome.error);
      }
      // Lets the caller tell a shortage of descriptors apart from a problem with this file.
      if (out_of_descriptors) *out_of_descriptors = IsDescriptorShortage(outcome.error);
      return nullptr;
  }
  // Reached only for an outcome kind outside the three handled above, and treated as a failure.
  return nullptr;
}

}  // namespace zemb
