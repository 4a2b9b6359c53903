#include "zemb/core/file_error_text.h"

#include <cerrno>
#include <cstdio>

namespace zemb {

std::string FileErrorText(int error) {
  switch (error) {
    case ENOSPC:
      return "disco cheio";
    case EDQUOT:
      return "cota de disco excedida";
    case EACCES:
    case EPERM:
      return "acesso negado";
    case EROFS:
      return "disco somente para leitura";
    case ENOENT:
    case ENOTDIR:
      return "diret\xF3rio inexistente";
    case EEXIST:
      return "nome ocupado";
    case EISDIR:
      return "nome ocupado por um diret\xF3rio";
    case EIO:
      return "erro de E/S";
    case EMFILE:
      return "limite de arquivos abertos do processo";
    case ENFILE:
      return "limite de arquivos abertos do sistema";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "erro %d", error);
      return text;
    }
  }
}

}  // namespace zemb
