// The request reader on whole request files, and the status and negative
// answer the server writes for what it read.

#include <cctype>
#include <cstdio>
#include <string>

#include "testing/fuzz/fuzz_support.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/transactions/answer_writer.h"
#include "zemb/model/field_map.h"
#include "zemb/transactions/negative_answer.h"
#include "zemb/transactions/request_reader.h"

namespace {

using zemb::FieldMap;
namespace fuzz = zemb::fuzz;

// The width of the request number in answer file names; both writers and the name predicted below
// use it.
constexpr int kWidth = 8;

bool HasSpaceOrNul(const std::string& text) {
  for (char c : text) {
    if (c == '\0' || std::isspace(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Checks what ReadRequest left in the map. The result must be true exactly when more than three
// entries were kept. Each key must equal field * 1000 + occurrence, so field 12 with occurrence 3
// gives 12003. Texts stay under 260 bytes with no blank or NUL, and a 999 field may appear only as
// the last entry.
void CheckRead(const FieldMap& map, bool taken) {
  FUZZ_CHECK(taken == (map.count() > 3), "the result says whether more than 3 lines came");
  FUZZ_CHECK(map.count() <= FieldMap::kCapacity - 1, std::to_string(map.count()));
  for (int i = 0; i < map.count(); ++i) {
    const zemb::FieldEntry& e = map.entry(i);
    FUZZ_CHECK(e.field >= -99 && e.field <= 999, std::to_string(e.field));
    FUZZ_CHECK(e.occurrence >= -99 && e.occurrence <= 999, std::to_string(e.occurrence));
    FUZZ_CHECK(e.key == e.field * 1000 + e.occurrence, "key");
    FUZZ_CHECK(e.text.size() < 260 && !HasSpaceOrNul(e.text), e.text);
    FUZZ_CHECK(e.field != 999 || i == map.count() - 1, "reading goes on after 999");
  }
  // command_word comes only from a leading field 0 entry and is empty otherwise.
  const bool first_is_command = map.count() > 0 && map.entry(0).field == 0;
  FUZZ_CHECK(map.command_word == (first_is_command ? map.entry(0).text : std::string()),
             map.command_word);
  // catalogue_row is either the catalogue lookup of the code, or -1 when the code is 0.
  FUZZ_CHECK(map.catalogue_row == zemb::FindTransaction(map.transaction_code) ||
                 (map.catalogue_row == -1 && map.transaction_code == 0),
             std::to_string(map.transaction_code));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  FieldMap map;
  const bool taken = zemb::ReadRequest(map, fuzz::StreamOf(bytes));
  CheckRead(map, taken);
  if (!taken) return 0;

  // As the worker does: the status, then (here always) a negative answer.
  fuzz::ClearScratchDir();
  // The scratch directory is emptied for each input, so the files checked below are this input's
  // own.
  const std::string dir = fuzz::ScratchDir() + "/";
  char name[64];
  // Zero-padded to kWidth: request 42 gives "00000042", the base name the writers are expected to
  // use.
  std::snprintf(name, sizeof name, "%0*lld", kWidth, map.request_number);
  zemb::WriteStatus(map, dir, kWidth);
  const auto status = fuzz::CheckAnswerFile(dir + name + ".sta");
  // The status must have exactly three lines, with ATV as the command and then the request number
  // as it appears in the file name.
  FUZZ_CHECK(status.size() == 3 && status[0] == "000-000 = ATV" &&
                 status[1] == std::string("001-000 = ") + name,
             status.size() > 1 ? status[1] : "");

  zemb::BuildNegativeAnswer(map, "*ZEMB* Campo [011-000] invalido", kWidth);
  FUZZ_CHECK(zemb::WriteResponse(map, dir, kWidth), "response written");
  const auto lines = fuzz::CheckAnswerFile(dir + name + ".rsp");
  // After BuildNegativeAnswer, the map must hold exactly the fields the response file shows, one
  // line each.
  FUZZ_CHECK(static_cast<int>(lines.size()) == map.count(), "one line per answer field");
  for (const std::string& line : lines) {
    // The value of field 003 may be at most 15 characters after its 10-character "003-000 = "
    // prefix.
    if (line.compare(0, 10, "003-000 = ") == 0) FUZZ_CHECK(line.size() <= 10 + 15, line);
  }
  return 0;
}
