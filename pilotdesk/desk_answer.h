#ifndef PILOTDESK_DESK_ANSWER_H_
#define PILOTDESK_DESK_ANSWER_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zemb::platform {
class IniFile;
}

namespace zemb::pilotdesk {

// What the window makes of one answer file.
struct DeskAnswer {
  enum Kind {
    kNothing,          // neither a message nor a CNPJ: nothing is shown
    kOperatorMessage,  // `message` in a message box; the file is deleted
    kRetrieval,        // `lines` in the first memo
    kConfirmation,     // `lines` in the second memo
  };
  Kind kind = kNothing;
  std::string message;
  std::vector<std::string> lines;
  // A count that is not a whole number (or too large to show): `lines` hold
  // what came before it, and this text goes to an error box.
  std::string error;
};

// Turns the answer file's 8-bit text (the system's code page) into UTF-8.
using TextDecoder = std::function<std::string(std::string_view)>;

// Reads `answer` as the window does: an operator message first (AUTORIZACAO's
// and CONFIRMACAO's MENSAGEMOPERADOR joined), then a retrieval answer
// (AUTORIZACAO/CNPJ), then a confirmation answer (CONFIRMACAO/CNPJ). Texts of
// the result are UTF-8; values pass through `decode`.
DeskAnswer ReadAnswer(const platform::IniFile& answer, const TextDecoder& decode);

}  // namespace zemb::pilotdesk

#endif  // PILOTDESK_DESK_ANSWER_H_
