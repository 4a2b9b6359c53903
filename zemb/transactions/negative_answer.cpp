/*
 * Rewrites a failed request's field map in place as its negative answer: it saves the request's
 * field 003, clears the map, writes 000 and 001, walks the transaction's response layout, then
 * closes with 999-999 and logs the message.
 */
#include "zemb/transactions/negative_answer.h"

#include <string>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/event_log.h"

namespace zemb {
namespace {

constexpr size_t kEchoedValueMax = 15;  // field 003 repeated in the answer

}  // namespace

void BuildNegativeAnswer(FieldMap& map, const char* message, int width) {
  std::string echoed;
  // This is read before Clear drops the request's entries; each later 003 overwrites the earlier
  // one, so the last occurrence wins.
  for (const FieldEntry& entry : map.entries()) {
    if (entry.field == 3) echoed = entry.text.substr(0, kEchoedValueMax);
  }
  map.Clear();

  if (map.catalogue_row < 0) {
    map.AddText(0, 0, "???");
    map.AddNumber(1, 0, map.request_number, width);
    map.AddText(30, 0, message);
  } else {
    const TransactionDef& row = TransactionCatalogue[map.catalogue_row];
    const RecordLayout& layout = row.response_layout;
    map.AddText(0, 0, row.command_word);
    map.AddNumber(1, 0, map.request_number, width);
    // The layout's first two entries and its last one are skipped because the explicit 000, 001
    // and 999-999 lines stand for them.
    for (int i = 2; i < layout.entry_count - 1; ++i) {
      const FieldDef& def = layout.entries[i];
      if (def.presence == 1) continue;  // approved answers only
      switch (def.field_number) {
        case 3:
          map.AddText(3, 0, echoed);
          break;
        case 9:
          map.AddText(9, 0, "85");
          break;
        case 30:
          map.AddText(30, 0, message);
          break;
        default:
          map.AddText(def.field_number, 0, "");
          break;
      }
    }
  }
  map.AddText(999, 999, "");
  // The message goes through "%s", so any percent signs in it are logged as plain text.
  GravaLog("%s", message);
}

}  // namespace zemb
