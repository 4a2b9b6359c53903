#ifndef PILOTDESK_DESK_REQUEST_H_
#define PILOTDESK_DESK_REQUEST_H_

#include <string>

namespace zemb::pilotdesk {

// The exchange directory shared with the peer program, and the names in it
// and the scratch file of the working directory.
#ifdef _WIN32
inline constexpr char kExchangeDir[] = "c:\\temp\\quorvel\\";
#else
inline constexpr char kExchangeDir[] = "/tmp/quorvel/";
#endif
inline constexpr char kRequestName[] = "INTPOS.001";
inline constexpr char kAnswerName[] = "INTPOS.002";
inline constexpr char kTempFileName[] = "temp.txt";

enum class RequestKind { kRetrieval, kConfirmation };

// What the operator typed, as the file will hold it: 8-bit text in the
// system's code page, and the date already in the user's short date format.
struct RequestFields {
  std::string cnpj;
  std::string usuario;
  std::string senha;
  std::string cartao;
  std::string autorizacao;
  std::string data;
};

// The request file's bytes: the section line ("[RECUPERACAO]" or
// "[CONFIRMACAO]") and seven key lines, each ended by CR LF, the values
// exactly as typed.
std::string RequestText(RequestKind kind, const RequestFields& fields);

}  // namespace zemb::pilotdesk

#endif  // PILOTDESK_DESK_REQUEST_H_
