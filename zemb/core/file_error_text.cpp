/*
 * Maps a system error code through the platform's error kinds to a short text for log lines.
 */
#include "zemb/core/file_error_text.h"

#include <cstdio>

#include "zemb/platform/last_error.h"

namespace zemb {

std::string FileErrorText(int error) {
  using platform::ErrorKind;
  switch (platform::KindOf(error)) {
    case ErrorKind::kNoSpace:
      return "disco cheio";
    case ErrorKind::kQuotaExceeded:
      return "cota de disco excedida";
    case ErrorKind::kAccessDenied:
      return "acesso negado";
    case ErrorKind::kReadOnlyMedia:
      return "disco somente para leitura";
    // A missing file and a path part that is not a directory both read as a missing directory.
    case ErrorKind::kNotFound:
    case ErrorKind::kNotDirectory:
      return "diret\xF3rio inexistente";
    case ErrorKind::kExists:
      return "nome ocupado";
    case ErrorKind::kIsDirectory:
      return "nome ocupado por um diret\xF3rio";
    case ErrorKind::kIoError:
      return "erro de E/S";
    case ErrorKind::kProcessOutOfFiles:
      return "limite de arquivos abertos do processo";
    case ErrorKind::kSystemOutOfFiles:
      return "limite de arquivos abertos do sistema";
    // Any other kind shows the raw number, e.g. code 5 gives "erro 5"; 32 bytes hold any int.
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "erro %d", error);
      return text;
    }
  }
}

}  // namespace zemb
