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

// What a window does for one poll, in its own toolkit. Texts are UTF-8.
class DeskScreen {
 public:
  virtual ~DeskScreen() = default;
  virtual void StopTimer() = 0;
  // Shows `text` and returns once the operator has seen it.
  virtual void OperatorMessage(const std::string& text) = 0;
  virtual void ErrorMessage(const std::string& text) = 0;
  // Replaces the text of the first (page 0) or second (page 1) memo.
  virtual void ShowMemo(int page, const std::vector<std::string>& lines) = 0;
};

// One poll (TimerRespostaTimer): nothing while `answer_path` does not exist;
// else the timer stops and the answer is shown. An operator message's file
// is deleted once its box is closed; any other answer stays in place.
void PollAnswer(const std::string& answer_path, const TextDecoder& decode, DeskScreen& screen);

}  // namespace zemb::pilotdesk

#endif  // PILOTDESK_DESK_ANSWER_H_
