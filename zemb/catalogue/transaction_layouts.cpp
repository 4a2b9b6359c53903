// Request and response layouts of the transaction catalogue, one table per
// layout. Columns: field, offset, length, type, group, presence.
// Transactions that share a layout point at the same table.

#include "zemb/catalogue/transaction_layouts.h"

namespace zemb {
namespace layouts {

// Defines constant FieldDef tables in zemb::layouts that map numbered fields to byte ranges of
// fixed request and response records, one array per layout. Every table lists its rows in
// ascending field number. Each opens with fields 0 and 1 as zero-length kAbsent rows at offset -1
// and closes with a 999 row at offset -1. Row order is therefore not byte order, and byte
// positions come only from the offset column. Each array bound equals its row count, so an extra
// row fails to compile and a missing one leaves a trailing default row after 999.
const FieldDef kRequest14[14] = {
    {0, -1, 0, kAbsent, 0, 0},       {1, -1, 0, kAbsent, 0, 0},
    {3, 1, 6, kPackedDigits, 0, 0},  {7, 31, 7, kCharAndDigits, 0, 0},
    {8, 41, 4, kPackedDigits, 0, 0}, {11, 0, 1, kByteValue, 0, 0},
    {33, 7, 2, kPackedDigits, 0, 0}, {34, 9, 2, kPackedDigits, 0, 0},
    {38, 11, 12, kZeroFilled, 0, 0}, {383, -1, 0, kAbsent, 0, 1},
    {901, 23, 8, kZeroFilled, 0, 0}, {910, 40, 1, kCharacter, 0, 0},
    {911, 39, 1, kCharacter, 0, 0},  {999, -1, 45, kAbsent, 0, 0},
};

// Bytes 10 to 21 hold three back-to-back fields: 13 at 10 for 5 ends at 15 where 23 starts, and 23
// ends at 18 where 22 starts. Field 30 starts at 158 with 24 bytes, where most later responses use
// 159 with 71.
const FieldDef kResponse14[12] = {
    {0, -1, 0, kAbsent, 0, 0},         {1, -1, 0, kAbsent, 0, 0},
    {3, 59, 6, kPackedDigits, 0, 0},   {9, 8, 2, kZeroFilled, 0, 0},
    {12, 48, 3, kPackedDigits, 0, 0},  {13, 10, 5, kPackedDigits, 0, 0},
    {22, 18, 4, kPackedDigits, 0, 0},  {23, 15, 3, kPackedDigits, 0, 0},
    {30, 158, 24, kZeroFilled, 0, -1}, {32, 26, 4, kZeroFilled, 0, 0},
    {370, 71, 25, kZeroFilled, 0, 0},  {999, -1, 230, kAbsent, 0, 0},
};

// Byte 0 holds field 11, as in every request table. Then 901 covers 1..8, 910 takes two bytes at
// 9..10, and 911 to 914 take one byte each at 11..14. Field 43, a group-1 kChequeGroup row, spans
// 52..63. Fields 44 to 48 are group-1 rows at offset -1 with length 0, so they have no byte range
// of their own. Bytes 15, 16 and 31 belong to no row.
const FieldDef kRequest20[24] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},
    {3, 18, 6, kPackedDigits, 0, 0},  {6, 33, 3, kPackedDigits, 0, 0},
    {7, 24, 7, kCharAndDigits, 0, 0}, {11, 0, 1, kByteValue, 0, 0},
    {14, 36, 15, kZeroFilled, 0, 0},  {42, 51, 1, kByteValue, 0, 0},
    {43, 52, 12, kChequeGroup, 1, 0}, {44, -1, 0, kAbsent, 1, 0},
    {45, -1, 0, kAbsent, 1, 0},       {46, -1, 0, kAbsent, 1, 0},
    {47, -1, 0, kAbsent, 1, 0},       {48, -1, 0, kAbsent, 1, 0},
    {383, -1, 0, kAbsent, 0, 1},      {901, 1, 8, kZeroFilled, 0, 0},
    {910, 9, 2, kPackedHex, 0, 0},    {911, 11, 1, kByteValue, 0, 0},
    {912, 12, 1, kByteValue, 0, 0},   {913, 13, 1, kByteValue, 0, 0},
    {914, 14, 1, kByteValue, 0, 0},   {915, 17, 1, kCharacter, 0, 0},
    {916, 32, 1, kCharacter, 0, 0},   {999, -1, 64, kAbsent, 0, 0},
};

// Field 30 spans 166..211, and fields 100 to 120, all with presence 1, follow with no gap. For
// example, 100 at 212 for 40 ends at 252 where 101 starts, and the chain runs to 120 at 471..477.
// Field 371 takes 60..62, and 370 starts at 63 rather than the 71 most responses use.
const FieldDef kResponse20[34] = {
    {0, -1, 0, kAbsent, 0, 0},          {1, -1, 0, kAbsent, 0, 0},
    {3, 51, 6, kPackedDigits, 0, 0},    {9, 8, 2, kZeroFilled, 0, 0},
    {12, 48, 3, kPackedDigits, 0, 0},   {13, 10, 5, kPackedDigits, 0, 0},
    {22, 18, 4, kPackedDigits, 0, 0},   {23, 15, 3, kPackedDigits, 0, 0},
    {30, 166, 46, kZeroFilled, 0, -1},  {32, 26, 4, kPackedDigits, 0, 0},
    {100, 212, 40, kZeroFilled, 0, 1},  {101, 252, 4, kPackedDigits, 0, 1},
    {102, 256, 1, kCharacter, 0, 1},    {103, 257, 60, kZeroFilled, 0, 1},
    {104, 317, 5, kPackedDigits, 0, 1}, {105, 322, 20, kZeroFilled, 0, 1},
    {106, 342, 30, kZeroFilled, 0, 1},  {107, 372, 40, kZeroFilled, 0, 1},
    {108, 412, 2, kZeroFilled, 0, 1},   {109, 414, 4, kPackedDigits, 0, 1},
    {110, 418, 1, kCharacter, 0, 1},    {111, 419, 2, kPackedDigits, 0, 1},
    {112, 421, 4, kPackedDigits, 0, 1}, {113, 425, 3, kPackedDigits, 0, 1},
    {114, 428, 8, kZeroFilled, 0, 1},   {115, 436, 7, kPackedDigits, 0, 1},
    {116, 443, 7, kPackedDigits, 0, 1}, {117, 450, 7, kPackedDigits, 0, 1},
    {118, 457, 7, kPackedDigits, 0, 1}, {119, 464, 7, kPackedDigits, 0, 1},
    {120, 471, 7, kPackedDigits, 0, 1}, {370, 63, 25, kZeroFilled, 0, 0},
    {371, 60, 3, kPackedDigits, 0, 0},  {999, -1, 488, kAbsent, 0, 0},
};

// Sorted by byte, the rows run: 11 at 0, 910 at 1, 3 at 2..7, the 37-byte space-filled 98 at
// 8..44, 901 at 45..52, 911 at 53 and 902 at 54..68. Field 10 follows at 69..76 with presence 1,
// while kRequest58 gives 10 the same bytes with presence 0.
const FieldDef kRequest31[12] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},
    {3, 2, 6, kPackedDigits, 0, 0},   {10, 69, 8, kPackedHex, 0, 1},
    {11, 0, 1, kByteValue, 0, 0},     {98, 8, 37, kSpaceFilled, 0, 0},
    {383, -1, 0, kAbsent, 0, 1},      {901, 45, 8, kZeroFilled, 0, 0},
    {902, 54, 15, kZeroFilled, 0, 0}, {910, 1, 1, kCharacter, 0, 0},
    {911, 53, 1, kCharacter, 0, 0},   {999, -1, 78, kAbsent, 0, 0},
};

// Field 30 spans 159..229, since 159 + 71 = 230. The fixed fields run 9 at 8..9, then 13, 23 and
// 22 through byte 21, 32 at 26..29, 12 at 48..50, 3 at 59..64 and 370 at 71..95.
const FieldDef kResponse31[12] = {
    {0, -1, 0, kAbsent, 0, 0},         {1, -1, 0, kAbsent, 0, 0},
    {3, 59, 6, kPackedDigits, 0, 0},   {9, 8, 2, kZeroFilled, 0, 0},
    {12, 48, 3, kPackedDigits, 0, 0},  {13, 10, 5, kPackedDigits, 0, 0},
    {22, 18, 4, kPackedDigits, 0, 0},  {23, 15, 3, kPackedDigits, 0, 0},
    {30, 159, 71, kZeroFilled, 0, -1}, {32, 26, 4, kZeroFilled, 0, 0},
    {370, 71, 25, kZeroFilled, 0, 0},  {999, -1, 230, kAbsent, 0, 0},
};

// Matches kRequest31 up to 902. A one-byte field 18 then takes byte 69, which pushes field 10 to
// 71..78 and leaves byte 70 outside every row.
const FieldDef kRequest66[13] = {
    {0, -1, 0, kAbsent, 0, 0},       {1, -1, 0, kAbsent, 0, 0},
    {3, 2, 6, kPackedDigits, 0, 0},  {10, 71, 8, kPackedHex, 0, 1},
    {11, 0, 1, kByteValue, 0, 0},    {18, 69, 1, kByteValue, 0, 0},
    {98, 8, 37, kSpaceFilled, 0, 0}, {383, -1, 0, kAbsent, 0, 1},
    {901, 45, 8, kZeroFilled, 0, 0}, {902, 54, 15, kZeroFilled, 0, 0},
    {910, 1, 1, kCharacter, 0, 0},   {911, 53, 1, kCharacter, 0, 0},
    {999, -1, 80, kAbsent, 0, 0},
};

// Has no 910 or 911 row, so bytes 1 and 53 are unmapped. After 901 ends at 52, field 26 takes
// 56..59, 27 takes 63..67, 25 takes 68..70 and 902 takes 71..85. Since 71 + 15 = 86, 902 ends at
// the length given on the 999 row.
const FieldDef kRequest52[12] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},
    {3, 2, 6, kPackedDigits, 0, 0},   {11, 0, 1, kByteValue, 0, 0},
    {25, 68, 3, kPackedDigits, 0, 0}, {26, 56, 4, kPackedDigits, 0, 0},
    {27, 63, 5, kPackedDigits, 0, 0}, {98, 8, 37, kSpaceFilled, 0, 0},
    {383, -1, 0, kAbsent, 0, 1},      {901, 45, 8, kZeroFilled, 0, 0},
    {902, 71, 15, kZeroFilled, 0, 0}, {999, -1, 86, kAbsent, 0, 0},
};

// Has no field 3 or 902 row, so bytes 2..7 belong to no row. Field 7, a 15-byte kNulFilled value,
// takes 54..68, the same bytes that 902 holds in kRequest31.
const FieldDef kRequest57[10] = {
    {0, -1, 0, kAbsent, 0, 0},       {1, -1, 0, kAbsent, 0, 0},
    {7, 54, 15, kNulFilled, 0, 0},   {11, 0, 1, kByteValue, 0, 0},
    {98, 8, 37, kSpaceFilled, 0, 0}, {383, -1, 0, kAbsent, 0, 1},
    {901, 45, 8, kZeroFilled, 0, 0}, {910, 1, 1, kCharacter, 0, 0},
    {911, 53, 1, kCharacter, 0, 0},  {999, -1, 78, kAbsent, 0, 0},
};

// Adds fields 95, 96 and 97 with presence 1, placed in falling field order by byte: 97 at
// 114..126, 96 at 128..140 and 95 at 142..149. Bytes 127 and 141 between them are unmapped. This
// response has no field 3 row.
const FieldDef kResponse57[13] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},
    {9, 8, 2, kZeroFilled, 0, 0},     {12, 48, 3, kPackedDigits, 0, 0},
    {13, 10, 5, kPackedDigits, 0, 0}, {22, 18, 4, kPackedDigits, 0, 0},
    {23, 15, 3, kPackedDigits, 0, 0}, {30, 159, 71, kZeroFilled, 0, -1},
    {32, 26, 4, kZeroFilled, 0, 0},   {95, 142, 8, kZeroFilled, 0, 1},
    {96, 128, 13, kZeroFilled, 0, 1}, {97, 114, 13, kZeroFilled, 0, 1},
    {999, -1, 230, kAbsent, 0, 0},
};

// Same as kRequest57 with field 10 added at 69..76, presence 0.
const FieldDef kRequest58[11] = {
    {0, -1, 0, kAbsent, 0, 0},     {1, -1, 0, kAbsent, 0, 0},
    {7, 54, 15, kNulFilled, 0, 0}, {10, 69, 8, kPackedHex, 0, 0},
    {11, 0, 1, kByteValue, 0, 0},  {98, 8, 37, kSpaceFilled, 0, 0},
    {383, -1, 0, kAbsent, 0, 1},   {901, 45, 8, kZeroFilled, 0, 0},
    {910, 1, 1, kCharacter, 0, 0}, {911, 53, 1, kCharacter, 0, 0},
    {999, -1, 78, kAbsent, 0, 0},
};

// Same as kResponse57 without fields 95 and 96; field 97 keeps bytes 114..126.
const FieldDef kResponse58[11] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},
    {9, 8, 2, kZeroFilled, 0, 0},     {12, 48, 3, kPackedDigits, 0, 0},
    {13, 10, 5, kPackedDigits, 0, 0}, {22, 18, 4, kPackedDigits, 0, 0},
    {23, 15, 3, kPackedDigits, 0, 0}, {30, 159, 71, kZeroFilled, 0, -1},
    {32, 26, 4, kZeroFilled, 0, 0},   {97, 114, 13, kZeroFilled, 0, 1},
    {999, -1, 230, kAbsent, 0, 0},
};

// Same as kRequest58 with a second kPackedHex field, 99, at 78..85. Because 10 ends at 76, byte 77
// is unmapped.
const FieldDef kRequest59[12] = {
    {0, -1, 0, kAbsent, 0, 0},     {1, -1, 0, kAbsent, 0, 0},      {7, 54, 15, kNulFilled, 0, 0},
    {10, 69, 8, kPackedHex, 0, 0}, {11, 0, 1, kByteValue, 0, 0},   {98, 8, 37, kSpaceFilled, 0, 0},
    {99, 78, 8, kPackedHex, 0, 0}, {383, -1, 0, kAbsent, 0, 1},    {901, 45, 8, kZeroFilled, 0, 0},
    {910, 1, 1, kCharacter, 0, 0}, {911, 53, 1, kCharacter, 0, 0}, {999, -1, 87, kAbsent, 0, 0},
};

// Holds only the fixed fields 9, 12, 13, 22, 23 and 32, with no 3, 30 or 370 row.
const FieldDef kResponse59[9] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},
    {9, 8, 2, kZeroFilled, 0, 0},     {12, 48, 3, kPackedDigits, 0, 0},
    {13, 10, 5, kPackedDigits, 0, 0}, {22, 18, 4, kPackedDigits, 0, 0},
    {23, 15, 3, kPackedDigits, 0, 0}, {32, 26, 4, kZeroFilled, 0, 0},
    {999, -1, 230, kAbsent, 0, 0},
};

// Uses the shorter prefix: 98 at 2..38, 901 at 39..46 and 902 at 48..62, leaving byte 47 unmapped.
// Field 312 is one group-0 byte at 99, and the group-1 rows follow from 100 in a byte order that
// differs from row order. They run 313 at 100..103, 314 at 104, 315 at 105..116, 316 at 117..118,
// 317 at 119 and 318 at 120..126. Then come 327 at 127..128, 326 at 129..130, 323 at 131..136, 321
// at 137..142 and 328 at 143.
const FieldDef kRequest109[25] = {
    {0, -1, 0, kAbsent, 0, 0},          {1, -1, 0, kAbsent, 0, 0},
    {3, 93, 6, kPackedDigits, 0, 0},    {11, 0, 1, kByteValue, 0, 0},
    {98, 2, 37, kSpaceFilled, 0, 0},    {301, 66, 10, kZeroFilled, 0, 0},
    {302, 64, 2, kZeroFilled, 0, 0},    {304, 87, 6, kPackedDigits, 0, 0},
    {312, 99, 1, kByteValue, 0, 0},     {313, 100, 4, kPackedDigits, 1, 0},
    {314, 104, 1, kCharacter, 1, 0},    {315, 105, 12, kZeroFilled, 1, 0},
    {316, 117, 2, kZeroFilled, 1, 0},   {317, 119, 1, kCharacter, 1, 0},
    {318, 120, 7, kPackedDigits, 1, 0}, {321, 137, 6, kPackedDigits, 1, 0},
    {323, 131, 6, kPackedDigits, 1, 0}, {326, 129, 2, kPackedDigits, 1, 0},
    {327, 127, 2, kPackedDigits, 1, 0}, {328, 143, 1, kCharacter, 1, 1},
    {383, -1, 0, kAbsent, 0, 1},        {901, 39, 8, kZeroFilled, 0, 0},
    {902, 48, 15, kZeroFilled, 0, 0},   {910, 1, 1, kCharacter, 0, 0},
    {999, -1, 100, kAbsent, 0, 0},
};

// Bytes 238..275 form one run: 304 at 238..243, 3 at 244..249, 100 at 250..269 and 97 at 270..275.
// After the unmapped bytes 276..278, 312 takes 279, and the group-1 fields run without gaps from
// 313 at 280 to 328 at 341.
const FieldDef kResponse109[32] = {
    {0, -1, 0, kAbsent, 0, 0},          {1, -1, 0, kAbsent, 0, 0},
    {3, 244, 6, kPackedDigits, 0, 0},   {9, 8, 2, kZeroFilled, 0, 0},
    {12, 48, 3, kPackedDigits, 0, 0},   {13, 10, 5, kPackedDigits, 0, 0},
    {22, 18, 4, kPackedDigits, 0, 0},   {23, 15, 3, kPackedDigits, 0, 0},
    {30, 159, 71, kZeroFilled, 0, -1},  {32, 26, 4, kZeroFilled, 0, 0},
    {97, 270, 6, kPackedDigits, 0, 0},  {100, 250, 20, kZeroFilled, 0, 0},
    {300, 10, 5, kPackedDigits, 0, 1},  {304, 238, 6, kPackedDigits, 0, 1},
    {312, 279, 1, kByteValue, 0, 1},    {313, 280, 4, kPackedDigits, 1, 1},
    {314, 284, 1, kByteValue, 1, 1},    {315, 285, 12, kZeroFilled, 1, 1},
    {316, 297, 2, kZeroFilled, 1, 1},   {317, 299, 1, kByteValue, 1, 1},
    {318, 300, 7, kPackedDigits, 1, 1}, {319, 307, 15, kZeroFilled, 1, 1},
    {320, 322, 1, kByteValue, 1, 1},    {321, 323, 4, kPackedDigits, 1, 1},
    {322, 327, 4, kPackedDigits, 1, 1}, {324, 331, 4, kPackedDigits, 1, 1},
    {325, 335, 2, kZeroFilled, 1, 0},   {326, 337, 2, kPackedDigits, 1, 1},
    {327, 339, 2, kPackedDigits, 1, 1}, {328, 341, 1, kCharacter, 1, 1},
    {370, 71, 25, kZeroFilled, 0, 0},   {999, -1, 280, kAbsent, 0, 0},
};

// Field 300 takes the 12 bytes 64..75, which kRequest109 splits into 302 at 64..65 and 301 at
// 66..75. Since 64 + 12 = 76, 300 ends at the length on the 999 row.
const FieldDef kRequest110[10] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},
    {11, 0, 1, kByteValue, 0, 0},     {98, 2, 37, kSpaceFilled, 0, 0},
    {300, 64, 12, kZeroFilled, 0, 0}, {383, -1, 0, kAbsent, 0, 1},
    {901, 39, 8, kZeroFilled, 0, 0},  {902, 48, 15, kZeroFilled, 0, 0},
    {910, 1, 1, kCharacter, 0, 0},    {999, -1, 76, kAbsent, 0, 0},
};

// Matches kResponse109 without the field 300 row, and with presence 1 on every group-1 row,
// including 325.
const FieldDef kResponse110[31] = {
    {0, -1, 0, kAbsent, 0, 0},          {1, -1, 0, kAbsent, 0, 0},
    {3, 244, 6, kPackedDigits, 0, 0},   {9, 8, 2, kZeroFilled, 0, 0},
    {12, 48, 3, kPackedDigits, 0, 0},   {13, 10, 5, kPackedDigits, 0, 0},
    {22, 18, 4, kPackedDigits, 0, 0},   {23, 15, 3, kPackedDigits, 0, 0},
    {30, 159, 71, kZeroFilled, 0, -1},  {32, 26, 4, kZeroFilled, 0, 0},
    {97, 270, 6, kPackedDigits, 0, 0},  {100, 250, 20, kZeroFilled, 0, 0},
    {304, 238, 6, kPackedDigits, 0, 1}, {312, 279, 1, kByteValue, 0, 1},
    {313, 280, 4, kPackedDigits, 1, 1}, {314, 284, 1, kByteValue, 1, 1},
    {315, 285, 12, kZeroFilled, 1, 1},  {316, 297, 2, kZeroFilled, 1, 1},
    {317, 299, 1, kByteValue, 1, 1},    {318, 300, 7, kPackedDigits, 1, 1},
    {319, 307, 15, kZeroFilled, 1, 1},  {320, 322, 1, kByteValue, 1, 1},
    {321, 323, 4, kPackedDigits, 1, 1}, {322, 327, 4, kPackedDigits, 1, 1},
    {324, 331, 4, kPackedDigits, 1, 1}, {325, 335, 2, kZeroFilled, 1, 1},
    {326, 337, 2, kPackedDigits, 1, 1}, {327, 339, 2, kPackedDigits, 1, 1},
    {328, 341, 1, kCharacter, 1, 1},    {370, 71, 25, kZeroFilled, 0, 0},
    {999, -1, 280, kAbsent, 0, 0},
};

// Combines kRequest110's field 300 at 64..75 with kRequest109's group block. Bytes 81..98 run 3 at
// 81..86, 304 at 87..92 and 2 at 93..98, whereas kRequest109 puts field 3 at 93.
const FieldDef kRequest41[25] = {
    {0, -1, 0, kAbsent, 0, 0},          {1, -1, 0, kAbsent, 0, 0},
    {2, 93, 6, kPackedDigits, 0, 0},    {3, 81, 6, kPackedDigits, 0, 0},
    {11, 0, 1, kByteValue, 0, 0},       {98, 2, 37, kSpaceFilled, 0, 0},
    {300, 64, 12, kZeroFilled, 0, 0},   {304, 87, 6, kPackedDigits, 0, 0},
    {312, 99, 1, kByteValue, 0, 0},     {313, 100, 4, kPackedDigits, 1, 0},
    {314, 104, 1, kCharacter, 1, 0},    {315, 105, 12, kZeroFilled, 1, 0},
    {316, 117, 2, kZeroFilled, 1, 0},   {317, 119, 1, kCharacter, 1, 0},
    {318, 120, 7, kPackedDigits, 1, 0}, {321, 137, 6, kPackedDigits, 1, 0},
    {323, 131, 6, kPackedDigits, 1, 0}, {326, 129, 2, kPackedDigits, 1, 0},
    {327, 127, 2, kPackedDigits, 1, 0}, {328, 143, 1, kCharacter, 1, 1},
    {383, -1, 0, kAbsent, 0, 1},        {901, 39, 8, kZeroFilled, 0, 0},
    {902, 48, 15, kZeroFilled, 0, 0},   {910, 1, 1, kCharacter, 0, 0},
    {999, -1, 100, kAbsent, 0, 0},
};

// Moves field 3 to 59..64 and gives field 2 the bytes 244..249 that kResponse110 uses for field 3.
// The remaining rows match kResponse110.
const FieldDef kResponse41[32] = {
    {0, -1, 0, kAbsent, 0, 0},          {1, -1, 0, kAbsent, 0, 0},
    {2, 244, 6, kPackedDigits, 0, 0},   {3, 59, 6, kPackedDigits, 0, 0},
    {9, 8, 2, kZeroFilled, 0, 0},       {12, 48, 3, kPackedDigits, 0, 0},
    {13, 10, 5, kPackedDigits, 0, 0},   {22, 18, 4, kPackedDigits, 0, 0},
    {23, 15, 3, kPackedDigits, 0, 0},   {30, 159, 71, kZeroFilled, 0, -1},
    {32, 26, 4, kZeroFilled, 0, 0},     {97, 270, 6, kPackedDigits, 0, 0},
    {100, 250, 20, kZeroFilled, 0, 0},  {304, 238, 6, kPackedDigits, 0, 1},
    {312, 279, 1, kByteValue, 0, 1},    {313, 280, 4, kPackedDigits, 1, 1},
    {314, 284, 1, kByteValue, 1, 1},    {315, 285, 12, kZeroFilled, 1, 1},
    {316, 297, 2, kZeroFilled, 1, 1},   {317, 299, 1, kByteValue, 1, 1},
    {318, 300, 7, kPackedDigits, 1, 1}, {319, 307, 15, kZeroFilled, 1, 1},
    {320, 322, 1, kByteValue, 1, 1},    {321, 323, 4, kPackedDigits, 1, 1},
    {322, 327, 4, kPackedDigits, 1, 1}, {324, 331, 4, kPackedDigits, 1, 1},
    {325, 335, 2, kZeroFilled, 1, 1},   {326, 337, 2, kPackedDigits, 1, 1},
    {327, 339, 2, kPackedDigits, 1, 1}, {328, 341, 1, kCharacter, 1, 1},
    {370, 71, 25, kZeroFilled, 0, 0},   {999, -1, 280, kAbsent, 0, 0},
};

// Holds a short group: 312 at byte 64, then the group-1 rows 318 at 65..71 and 323 at 72..77.
const FieldDef kRequest102[12] = {
    {0, -1, 0, kAbsent, 0, 0},         {1, -1, 0, kAbsent, 0, 0},
    {11, 0, 1, kByteValue, 0, 0},      {98, 2, 37, kSpaceFilled, 0, 0},
    {312, 64, 1, kByteValue, 0, 0},    {318, 65, 7, kPackedDigits, 1, 0},
    {323, 72, 6, kPackedDigits, 1, 0}, {383, -1, 0, kAbsent, 0, 1},
    {901, 39, 8, kZeroFilled, 0, 0},   {902, 48, 15, kZeroFilled, 0, 0},
    {910, 1, 1, kCharacter, 0, 0},     {999, -1, 65, kAbsent, 0, 0},
};

// The group starts with 312 at 258 and 317 at 260, leaving byte 259 unmapped. It continues without
// gaps: 318 at 261..267, 319 at 268..282, 320 at 283, 321 at 284..287, 322 at 288..291, 324 at
// 292..295 and 325 at 296..297.
const FieldDef kResponse102[20] = {
    {0, -1, 0, kAbsent, 0, 0},          {1, -1, 0, kAbsent, 0, 0},
    {9, 8, 2, kZeroFilled, 0, 0},       {12, 48, 3, kPackedDigits, 0, 0},
    {13, 10, 5, kPackedDigits, 0, 0},   {22, 18, 4, kPackedDigits, 0, 0},
    {23, 15, 3, kPackedDigits, 0, 0},   {30, 159, 71, kZeroFilled, 0, -1},
    {32, 26, 4, kZeroFilled, 0, 0},     {312, 258, 1, kByteValue, 0, 1},
    {317, 260, 1, kByteValue, 1, 1},    {318, 261, 7, kPackedDigits, 1, 1},
    {319, 268, 15, kZeroFilled, 1, 1},  {320, 283, 1, kByteValue, 1, 1},
    {321, 284, 4, kPackedDigits, 1, 1}, {322, 288, 4, kPackedDigits, 1, 1},
    {324, 292, 4, kPackedDigits, 1, 1}, {325, 296, 2, kZeroFilled, 1, 1},
    {370, 71, 25, kZeroFilled, 0, 0},   {999, -1, 260, kAbsent, 0, 0},
};

// Follows kRequest109's layout but places 3 at 81..86 and 2 at 93..98, as in kRequest41. It keeps
// 302 at 64..65 and 301 at 66..75 rather than a single 300.
const FieldDef kRequest105[26] = {
    {0, -1, 0, kAbsent, 0, 0},          {1, -1, 0, kAbsent, 0, 0},
    {2, 93, 6, kPackedDigits, 0, 0},    {3, 81, 6, kPackedDigits, 0, 0},
    {11, 0, 1, kByteValue, 0, 0},       {98, 2, 37, kSpaceFilled, 0, 0},
    {301, 66, 10, kZeroFilled, 0, 0},   {302, 64, 2, kZeroFilled, 0, 0},
    {304, 87, 6, kPackedDigits, 0, 0},  {312, 99, 1, kByteValue, 0, 0},
    {313, 100, 4, kPackedDigits, 1, 0}, {314, 104, 1, kCharacter, 1, 0},
    {315, 105, 12, kZeroFilled, 1, 0},  {316, 117, 2, kZeroFilled, 1, 0},
    {317, 119, 1, kCharacter, 1, 0},    {318, 120, 7, kPackedDigits, 1, 0},
    {321, 137, 6, kPackedDigits, 1, 0}, {323, 131, 6, kPackedDigits, 1, 0},
    {326, 129, 2, kPackedDigits, 1, 0}, {327, 127, 2, kPackedDigits, 1, 0},
    {328, 143, 1, kCharacter, 1, 1},    {383, -1, 0, kAbsent, 0, 1},
    {901, 39, 8, kZeroFilled, 0, 0},    {902, 48, 15, kZeroFilled, 0, 0},
    {910, 1, 1, kCharacter, 0, 0},      {999, -1, 100, kAbsent, 0, 0},
};

// Uses kRequest52's positions for 3, 901, 27, 25 and 902 but has no 98 or 26 row. The one-byte
// fields 5 and 9 take bytes 54 and 55.
const FieldDef kRequest106[12] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},
    {3, 2, 6, kPackedDigits, 0, 0},   {5, 54, 1, kByteValue, 0, 0},
    {9, 55, 1, kByteValue, 0, 0},     {11, 0, 1, kByteValue, 0, 0},
    {25, 68, 3, kPackedDigits, 0, 0}, {27, 63, 5, kPackedDigits, 0, 0},
    {383, -1, 0, kAbsent, 0, 1},      {901, 45, 8, kZeroFilled, 0, 0},
    {902, 71, 15, kZeroFilled, 0, 0}, {999, -1, 86, kAbsent, 0, 0},
};

const FieldDef kResponse106[11] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},
    {3, 59, 6, kPackedDigits, 0, 0},  {9, 8, 2, kZeroFilled, 0, 0},
    {12, 48, 3, kPackedDigits, 0, 0}, {22, 18, 4, kPackedDigits, 0, 0},
    {23, 15, 3, kPackedDigits, 0, 0}, {30, 159, 71, kZeroFilled, 0, -1},
    {32, 26, 4, kZeroFilled, 0, 0},   {370, 71, 25, kZeroFilled, 0, 0},
    {999, -1, 230, kAbsent, 0, 0},
};

// Has only 11 at 0, 98 at 2..38, 901 at 39..46 and 902 at 48..62. With no 910 row, byte 1 is
// unmapped.
const FieldDef kRequest107[8] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},    {11, 0, 1, kByteValue, 0, 0},
    {98, 2, 37, kSpaceFilled, 0, 0},  {383, -1, 0, kAbsent, 0, 1},  {901, 39, 8, kZeroFilled, 0, 0},
    {902, 48, 15, kZeroFilled, 0, 0}, {999, -1, 76, kAbsent, 0, 0},
};

const FieldDef kResponse107[14] = {
    {0, -1, 0, kAbsent, 0, 0},         {1, -1, 0, kAbsent, 0, 0},
    {9, 8, 2, kZeroFilled, 0, 0},      {12, 48, 3, kPackedDigits, 0, 0},
    {13, 10, 5, kPackedDigits, 0, 0},  {22, 18, 4, kPackedDigits, 0, 0},
    {23, 15, 3, kPackedDigits, 0, 0},  {30, 159, 71, kZeroFilled, 0, -1},
    {32, 26, 4, kZeroFilled, 0, 0},    {100, 230, 20, kZeroFilled, 0, 0},
    {307, 250, 20, kZeroFilled, 0, 0}, {308, 270, 255, kZeroFilled, 0, 0},
    {370, 71, 25, kZeroFilled, 0, 0},  {999, -1, 525, kAbsent, 0, 0},
};

// Has no 98 or 910 row, so bytes 1..38 are unmapped. Field 325 takes 64..65, and 64 + 2 = 66 is
// the 999 row's length.
const FieldDef kRequest108[8] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},    {11, 0, 1, kByteValue, 0, 0},
    {325, 64, 2, kZeroFilled, 0, 0},  {383, -1, 0, kAbsent, 0, 1},  {901, 39, 8, kZeroFilled, 0, 0},
    {902, 48, 15, kZeroFilled, 0, 0}, {999, -1, 66, kAbsent, 0, 0},
};

// Field 350, with presence 1, fills 230..484 directly after field 30. Since 230 + 255 = 485, it
// ends at the length on the 999 row.
const FieldDef kResponse108[12] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},
    {9, 8, 2, kZeroFilled, 0, 0},     {12, 48, 3, kPackedDigits, 0, 0},
    {13, 10, 5, kPackedDigits, 0, 0}, {22, 18, 4, kPackedDigits, 0, 0},
    {23, 15, 3, kPackedDigits, 0, 0}, {30, 159, 71, kZeroFilled, 0, -1},
    {32, 26, 4, kZeroFilled, 0, 0},   {350, 230, 255, kZeroFilled, 0, 1},
    {370, 71, 25, kZeroFilled, 0, 0}, {999, -1, 485, kAbsent, 0, 0},
};

// Uses kRequest31's prefix but puts field 28, presence 1, at 69..72 in place of field 10. It has
// no 911 row, so byte 53 is unmapped.
const FieldDef kRequest121[11] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},
    {3, 2, 6, kPackedDigits, 0, 0},   {11, 0, 1, kByteValue, 0, 0},
    {28, 69, 4, kPackedDigits, 0, 1}, {98, 8, 37, kSpaceFilled, 0, 0},
    {383, -1, 0, kAbsent, 0, 1},      {901, 45, 8, kZeroFilled, 0, 0},
    {902, 54, 15, kZeroFilled, 0, 0}, {910, 1, 1, kCharacter, 0, 0},
    {999, -1, 77, kAbsent, 0, 0},
};

// Rows 17 to 21 follow field 30: 17 at 230 in group 0, then the group-1 rows 18 at 231, 19 at
// 232..237 and 21 at 238..243. Field 13 has presence 1 here, and 97 and 100 take 160..172 and
// 174..197.
const FieldDef kResponse121[18] = {
    {0, -1, 0, kAbsent, 0, 0},         {1, -1, 0, kAbsent, 0, 0},
    {3, 59, 6, kPackedDigits, 0, 0},   {9, 8, 2, kZeroFilled, 0, 0},
    {12, 48, 3, kPackedDigits, 0, 0},  {13, 10, 5, kPackedDigits, 0, 1},
    {17, 230, 1, kByteValue, 0, 1},    {18, 231, 1, kByteValue, 1, 1},
    {19, 232, 6, kPackedDigits, 1, 1}, {21, 238, 6, kPackedDigits, 1, 1},
    {22, 18, 4, kPackedDigits, 0, 0},  {23, 15, 3, kPackedDigits, 0, 0},
    {30, 159, 71, kZeroFilled, 0, -1}, {32, 26, 4, kZeroFilled, 0, 0},
    {97, 160, 13, kZeroFilled, 0, 1},  {100, 174, 24, kZeroFilled, 0, 1},
    {370, 71, 25, kZeroFilled, 0, 0},  {999, -1, 231, kAbsent, 0, 0},
};

// After 902 ends at 68, the rows run 28 at 69..72, 24 at 73..76 and 18 at 77, with byte 78
// unmapped. Then come 2 at 79..84 and 10 at 85..92, with byte 93 unmapped, and 29 at 94..97. Since
// 94 + 4 = 98, 29 ends at the length on the 999 row.
const FieldDef kRequest122[16] = {
    {0, -1, 0, kAbsent, 0, 0},        {1, -1, 0, kAbsent, 0, 0},
    {2, 79, 6, kPackedDigits, 0, 1},  {3, 2, 6, kPackedDigits, 0, 0},
    {10, 85, 8, kPackedHex, 0, 0},    {11, 0, 1, kByteValue, 0, 0},
    {18, 77, 1, kByteValue, 0, 0},    {24, 73, 4, kPackedDigits, 0, 1},
    {28, 69, 4, kPackedDigits, 0, 1}, {29, 94, 4, kZeroFilled, 0, 0},
    {98, 8, 37, kSpaceFilled, 0, 0},  {383, -1, 0, kAbsent, 0, 1},
    {901, 45, 8, kZeroFilled, 0, 0},  {902, 54, 15, kZeroFilled, 0, 0},
    {910, 1, 1, kCharacter, 0, 0},    {999, -1, 98, kAbsent, 0, 0},
};

// Unlike kResponse121, rows 18 to 28 here are all group 0: 18 at 230, 24 at 231..234, 28 at
// 235..238, 19 at 239..244 and 21 at 245..250. Since 245 + 6 = 251, 21 ends at the length on the
// 999 row.
const FieldDef kResponse122[19] = {
    {0, -1, 0, kAbsent, 0, 0},         {1, -1, 0, kAbsent, 0, 0},
    {3, 59, 6, kPackedDigits, 0, 0},   {9, 8, 2, kZeroFilled, 0, 0},
    {12, 48, 3, kPackedDigits, 0, 0},  {13, 10, 5, kPackedDigits, 0, 1},
    {18, 230, 1, kByteValue, 0, 1},    {19, 239, 6, kPackedDigits, 0, 1},
    {21, 245, 6, kPackedDigits, 0, 0}, {22, 18, 4, kPackedDigits, 0, 0},
    {23, 15, 3, kPackedDigits, 0, 0},  {24, 231, 4, kPackedDigits, 0, 0},
    {28, 235, 4, kPackedDigits, 0, 0}, {30, 159, 71, kZeroFilled, 0, -1},
    {32, 26, 4, kZeroFilled, 0, 0},    {97, 160, 13, kZeroFilled, 0, 1},
    {100, 174, 24, kZeroFilled, 0, 1}, {370, 71, 25, kZeroFilled, 0, 0},
    {999, -1, 251, kAbsent, 0, 0},
};

// Same as kRequest122 without fields 24 and 28, so bytes 69..76 are unmapped. Fields 18, 2, 10 and
// 29 keep their offsets, and the 999 length stays 98.
const FieldDef kRequest125[14] = {
    {0, -1, 0, kAbsent, 0, 0},       {1, -1, 0, kAbsent, 0, 0},
    {2, 79, 6, kPackedDigits, 0, 1}, {3, 2, 6, kPackedDigits, 0, 0},
    {10, 85, 8, kPackedHex, 0, 0},   {11, 0, 1, kByteValue, 0, 0},
    {18, 77, 1, kByteValue, 0, 0},   {29, 94, 4, kZeroFilled, 0, 0},
    {98, 8, 37, kSpaceFilled, 0, 0}, {383, -1, 0, kAbsent, 0, 1},
    {901, 45, 8, kZeroFilled, 0, 0}, {902, 54, 15, kZeroFilled, 0, 0},
    {910, 1, 1, kCharacter, 0, 0},   {999, -1, 98, kAbsent, 0, 0},
};

// Same as kResponse122 without fields 24 and 28. Fields 19 and 21 keep 239..250, which leaves
// 231..238 unmapped between 18 at 230 and 19.
const FieldDef kResponse125[17] = {
    {0, -1, 0, kAbsent, 0, 0},         {1, -1, 0, kAbsent, 0, 0},
    {3, 59, 6, kPackedDigits, 0, 0},   {9, 8, 2, kZeroFilled, 0, 0},
    {12, 48, 3, kPackedDigits, 0, 0},  {13, 10, 5, kPackedDigits, 0, 1},
    {18, 230, 1, kByteValue, 0, 1},    {19, 239, 6, kPackedDigits, 0, 1},
    {21, 245, 6, kPackedDigits, 0, 0}, {22, 18, 4, kPackedDigits, 0, 0},
    {23, 15, 3, kPackedDigits, 0, 0},  {30, 159, 71, kZeroFilled, 0, -1},
    {32, 26, 4, kZeroFilled, 0, 0},    {97, 160, 13, kZeroFilled, 0, 1},
    {100, 174, 24, kZeroFilled, 0, 1}, {370, 71, 25, kZeroFilled, 0, 0},
    {999, -1, 251, kAbsent, 0, 0},
};

}  // namespace layouts
}  // namespace zemb
