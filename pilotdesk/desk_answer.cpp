/*
 * Turns an answer INI file into what the desk window shows. ReadAnswer wraps the file and a
 * decoder in an AnswerReader, which gathers labelled lines and the first count error. It then
 * picks an operator message, a retrieval listing or a confirmation listing, according to which
 * keys hold a non-empty value. Retrieval and Confirmation write header lines, read item counts,
 * then write one block of lines per numbered section. PollAnswer does nothing until the file
 * exists, then stops the timer and passes the result to a DeskScreen.
 */
#include "pilotdesk/desk_answer.h"

#include <charconv>

#include "zemb/platform/files.h"
#include "zemb/platform/profile.h"

namespace zemb::pilotdesk {
namespace {

// A count above this is refused: the display would otherwise grow without
// bound on a corrupt or hostile answer.
constexpr int kMaxItems = 10000;

// Holds references to the file and the decoder, so both must outlive it. Lines and the error build
// up across calls, and Finish moves them out, so a reader serves one answer.
class AnswerReader {
 public:
  AnswerReader(const platform::IniFile& ini, const TextDecoder& decode)
      : ini_(ini), decode_(decode) {}

  // A missing key reads as an empty string before decoding.
  std::string Value(const std::string& section, const char* key) const {
    return decode_(ini_.GetString(section, key, ""));
  }
  // Appends `label` and the value of `key`.
  void Line(const char* label, const std::string& section, const char* key) {
    lines_.push_back(label + Value(section, key));
  }
  void Text(std::string text) { lines_.push_back(std::move(text)); }
  // The count in `key`; false with `error` set when it is not one.
  bool Count(const std::string& section, const char* key, int* count) {
    const std::string text = Value(section, key);
    const char* begin = text.data();
    const char* end = begin + text.size();
    // The leading '+' is skipped by hand because from_chars rejects it: "+5" gives 5, while "",
    // "+" and "5x" fail. A negative value such as "-3" passes, and the loops that use it then run
    // zero times.
    if (begin != end && *begin == '+') ++begin;
    auto [stop, status] = std::from_chars(begin, end, *count);
    if (begin == end || status != std::errc() || stop != end) {
      error_ = "'" + text + "' is not a valid integer value";
      return false;
    }
    // Only the upper bound is checked here, after parsing succeeded.
    if (*count > kMaxItems) {
      error_ = "'" + text + "' is more items than can be shown (at most " +
               std::to_string(kMaxItems) + ")";
      return false;
    }
    return true;
  }
  DeskAnswer Finish(DeskAnswer::Kind kind) {
    DeskAnswer answer;
    answer.kind = kind;
    answer.lines = std::move(lines_);
    answer.error = std::move(error_);
    return answer;
  }

 private:
  const platform::IniFile& ini_;
  const TextDecoder& decode_;
  std::vector<std::string> lines_;
  std::string error_;
};

// Counts UTF-8 characters by skipping continuation bytes of the form 10xxxxxx, so the two-byte "é"
// counts as 1.
size_t CharacterCount(const std::string& utf8) {
  size_t count = 0;
  for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

DeskAnswer Retrieval(AnswerReader& in) {
  const std::string head = "AUTORIZACAO";
  in.Text("-------------------- CABECALHO -----------------------");
  in.Line("Data Hora   .: ", head, "DATA");
  in.Line("AutorizacaoID: ", head, "AUTORIZACAOID");
  in.Line("Valor Total..: ", head, "VALORTOTAL");
  in.Line("Pagto A Vista: ", head, "PAGAMENTOAVISTA");
  in.Line("Pafto Outros.: ", head, "PAGAMENTOCARTAOOUTRO");
  in.Line("Qtde Itens...: ", head, "TOTALPRODUTOS");
  in.Text("");
  int products = 0;
  int prescriptions = 0;
  // Both counts are read after the eight header lines. If TOTALPRODUTOS fails, TOTALRECEITAS is
  // never read, and the answer keeps those header lines together with the error text.
  if (!in.Count(head, "TOTALPRODUTOS", &products) ||
      !in.Count(head, "TOTALRECEITAS", &prescriptions)) {
    return in.Finish(DeskAnswer::kRetrieval);
  }
  in.Text("-------------------- PRODUTOS -----------------------");
  for (int i = 0; i < products; ++i) {
    // Sections are PRODUTO0, PRODUTO1 and so on. A missing key still gives its label with an empty
    // value, so a product without prices shows "PMC.......: " with nothing after it.
    const std::string section = "PRODUTO" + std::to_string(i);
    in.Line("EAN.: ", section, "EAN");
    in.Line("Descricao.: ", section, "DESCRICAO");
    in.Line("PMC.......: ", section, "PMC");
    in.Line("Pre\u00E7o Unit: ", section, "PRECOUNITARIO");
    in.Line("Quantidade: ", section, "QUANTIDADE");
    in.Text("");
  }
  // The prescription header appears only when at least one prescription is counted.
  if (prescriptions > 0) {
    in.Text("-------------------- RECEITAS -----------------------");
    for (int i = 0; i < prescriptions; ++i) {
      const std::string section = "RECEITA" + std::to_string(i);
      in.Line("DATA....: ", section, "DATA");
      in.Line("QTDE....: ", section, "QUANTIDADE");
      in.Line("Conselho: ", section, "CONSELHO");
      in.Line("Registro: ", section, "REGISTRO");
      in.Line("UF Conselho: ", section, "UFCONSELHO");
      in.Text("");
    }
  }
  return in.Finish(DeskAnswer::kRetrieval);
}

DeskAnswer Confirmation(AnswerReader& in) {
  const std::string head = "CONFIRMACAO";
  in.Text("-------------------[CONFIRMACAO]-----------------------------");
  in.Line("CNPJ   .: ", head, "CNPJ");
  in.Line("LOGIN   .: ", head, "LOGIN");
  // The password is shown as one '*' per character, never as its text.
  in.Text("SENHA   .: " + std::string(CharacterCount(in.Value(head, "SENHA")), '*'));
  in.Line("AUTORIZACAOID   .: ", head, "AUTORIZACAOID");
  in.Line("CARDBALANCE   .: ", head, "CARDBALANCE");
  in.Line("CARDPAIDVALUE   .: ", head, "CARDPAIDVALUE");
  in.Line("PAGAMENTOAVISTA   .: ", head, "PAGAMENTOAVISTA");
  in.Line("DATAVENDA   .: ", head, "DATAVENDA");
  in.Line("VALORTOTAL   .: ", head, "VALORTOTAL");
  in.Line("STATUS   .: ", head, "STAUTUS");
  in.Line("STATUSCODE   .: ", head, "STATUSCODE");
  in.Line("STATUSMENSAGEM   .: ", head, "STATUSMENSAGEM");
  in.Line("TOTALPRODUTOS   .: ", head, "TOTALPRODUTOS");
  in.Line("RECIBO   .: ", head, "RECIBO");
  in.Text("");
  in.Text("PRODUTOS");
  int products = 0;
  // On a bad count, the result keeps every header line and "PRODUTOS", but no products.
  if (!in.Count(head, "TOTALPRODUTOS", &products)) return in.Finish(DeskAnswer::kConfirmation);
  for (int i = 0; i < products; ++i) {
    const std::string section = "PRODUTO" + std::to_string(i);
    in.Line("[PRODUTO.: ", section, "EAN");
    in.Line("EAN.: ", section, "EAN");
    in.Line("DESCRICAO.: ", section, "DESCRICAO");
    in.Line("QUANTIDADE.: ", section, "QUANTIDADE");
  }
  return in.Finish(DeskAnswer::kConfirmation);
}

}  // namespace

DeskAnswer ReadAnswer(const platform::IniFile& answer, const TextDecoder& decode) {
  AnswerReader in(answer, decode);
  // The two MENSAGEMOPERADOR values are joined. If either one is non-empty, the message wins over
  // both listings, and lines and error stay empty.
  const std::string message =
      in.Value("AUTORIZACAO", "MENSAGEMOPERADOR") + in.Value("CONFIRMACAO", "MENSAGEMOPERADOR");
  if (!message.empty()) {
    DeskAnswer shown;
    shown.kind = DeskAnswer::kOperatorMessage;
    shown.message = message;
    return shown;
  }
  // AUTORIZACAO is tested first, so a file with both CNPJ values is read as a retrieval.
  if (!in.Value("AUTORIZACAO", "CNPJ").empty()) return Retrieval(in);
  if (!in.Value("CONFIRMACAO", "CNPJ").empty()) return Confirmation(in);
  return DeskAnswer{};
}

void PollAnswer(const std::string& answer_path, const TextDecoder& decode, DeskScreen& screen) {
  if (!platform::FileExists(answer_path)) return;
  // The timer is stopped for every existing file, including one that reads as kNothing.
  screen.StopTimer();
  const DeskAnswer answer = ReadAnswer(platform::IniFile::Load(answer_path), decode);
  switch (answer.kind) {
    case DeskAnswer::kOperatorMessage:
      screen.OperatorMessage(answer.message);
      // Deleted only after OperatorMessage returns, and the return skips the error box.
      platform::DeleteFile(answer_path);
      return;
    case DeskAnswer::kRetrieval:
      screen.ShowMemo(0, answer.lines);
      break;
    case DeskAnswer::kConfirmation:
      screen.ShowMemo(1, answer.lines);
      break;
    case DeskAnswer::kNothing:
      break;
  }
  // Shown after the memo, so the lines written before the bad count stay visible.
  if (!answer.error.empty()) screen.ErrorMessage(answer.error);
}

}  // namespace zemb::pilotdesk
