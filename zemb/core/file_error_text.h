#ifndef ZEMB_CORE_FILE_ERROR_TEXT_H_
#define ZEMB_CORE_FILE_ERROR_TEXT_H_

#include <string>

namespace zemb {

// A short Windows-1252 description of a file error code (the system's code,
// platform/last_error.h) for the log:
// "disco cheio", "acesso negado", ...; "erro %d" for the rest.
std::string FileErrorText(int error);

}  // namespace zemb

#endif  // ZEMB_CORE_FILE_ERROR_TEXT_H_
