/*
 * Declares the field layout tables that the transaction catalogue rows point at, one request table
 * and, for most numbers, one response table, each named by transaction number. Every table is a
 * fixed-size array of FieldDef, so the catalogue can walk each one entry by entry up to its end
 * entry. The definitions live elsewhere, and their sizes must agree with the bounds given here.
 */
#ifndef ZEMB_CATALOGUE_TRANSACTION_LAYOUTS_H_
#define ZEMB_CATALOGUE_TRANSACTION_LAYOUTS_H_

// Internal to the catalogue: the layout tables that the catalogue rows point
// at. Each array ends with its end entry 999.

#include "zemb/catalogue/transaction_catalogue.h"

namespace zemb {
namespace layouts {

// Each bound is the table's full entry count, end entry included. A definition with more
// initialisers than the bound does not compile. One with fewer gets zero-initialised trailing
// entries after its 999.
extern const FieldDef kRequest14[14];
extern const FieldDef kResponse14[12];
extern const FieldDef kRequest20[24];
extern const FieldDef kResponse20[34];
extern const FieldDef kRequest31[12];
extern const FieldDef kResponse31[12];
extern const FieldDef kRequest66[13];
extern const FieldDef kRequest52[12];
extern const FieldDef kRequest57[10];
extern const FieldDef kResponse57[13];
extern const FieldDef kRequest58[11];
extern const FieldDef kResponse58[11];
extern const FieldDef kRequest59[12];
extern const FieldDef kResponse59[9];
extern const FieldDef kRequest109[25];
extern const FieldDef kResponse109[32];
extern const FieldDef kRequest110[10];
extern const FieldDef kResponse110[31];
extern const FieldDef kRequest41[25];
extern const FieldDef kResponse41[32];
extern const FieldDef kRequest102[12];
extern const FieldDef kResponse102[20];
extern const FieldDef kRequest105[26];
extern const FieldDef kRequest106[12];
extern const FieldDef kResponse106[11];
extern const FieldDef kRequest107[8];
extern const FieldDef kResponse107[14];
extern const FieldDef kRequest108[8];
extern const FieldDef kResponse108[12];
extern const FieldDef kRequest121[11];
extern const FieldDef kResponse121[18];
extern const FieldDef kRequest122[16];
extern const FieldDef kResponse122[19];
extern const FieldDef kRequest125[14];
extern const FieldDef kResponse125[17];

}  // namespace layouts
}  // namespace zemb

#endif  // ZEMB_CATALOGUE_TRANSACTION_LAYOUTS_H_
