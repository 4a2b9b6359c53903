#ifndef ZEMB_CATALOGUE_PACK_REQUEST_H_
#define ZEMB_CATALOGUE_PACK_REQUEST_H_

#include <cstddef>
#include <cstdint>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/model/field_map.h"

namespace zemb {

// The list of missing fields of a rejected request: "*ZEMB* Campo(s) ",
// the items separated by ",", then " faltando". Items that would take the
// text past 1024 characters are dropped, so the whole fits an Erro.
class MissingFieldsMessage {
 public:
  static constexpr size_t kRoom = 1024;

  MissingFieldsMessage() { text_[0] = '\0'; }

  // Lists the item "[fff-ooo]".
  void Add(int32_t field, int32_t occurrence);
  bool empty() const { return length_ == 0; }
  // Appends " faltando" and returns the finished text.
  const char* Finish();

 private:
  char text_[kRoom];
  size_t length_ = 0;
};

// Throws Erro listing every mandatory entry of `layout` that was not given,
// and every repetition in `required` that a group entry lacks (an optional
// group entry given for no repetition passes). `repetition_sets` holds one set
// of repetition indices (bit k for index k) per layout entry.
void CheckComplete(const uint32_t* repetition_sets, const RecordLayout& layout, uint32_t required);

// Validates the sorted `map` against `layout` and packs its values into
// `record`, in one pass. Returns the record length: the fixed length plus the
// number of repetitions announced by the count field times the stride.
// Throws Erro with the field message on the first invalid entry, or the list
// of missing fields. Writes only inside record[0, record_size).
// REQUIRES: record is zero-filled; record_size >= layout.MaxLength().
int32_t PackRequest(const FieldMap& map, uint8_t* record, size_t record_size,
                    const RecordLayout& layout);

}  // namespace zemb

#endif  // ZEMB_CATALOGUE_PACK_REQUEST_H_
