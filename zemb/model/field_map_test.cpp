/*
 * Tests FieldMap in a few ways. It checks the starting values and the key arithmetic, and that
 * AddText makes copies. It checks zero padding at several widths, including the full-size
 * formatting path, the unsigned key order, that Clear keeps the picked-out values, and a map
 * filled to kCapacity.
 */
#include "zemb/model/field_map.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace zemb {
namespace {

TEST(FieldMapTest, StartsEmpty) {
  FieldMap map;
  EXPECT_EQ(map.count(), 0);
  EXPECT_EQ(map.command_word, "");
  EXPECT_EQ(map.request_number, 0);
  EXPECT_EQ(map.transaction_code, 0);
  EXPECT_EQ(map.catalogue_row, -1);
  EXPECT_EQ(map.establishment_index, 0);
  EXPECT_FALSE(map.establishment_texts[0].has_value());
  EXPECT_FALSE(map.establishment_texts[1].has_value());
}

// Changing `text` after the call must leave the stored "ABC" unchanged, which shows the entry owns
// a copy. The three-byte view with an embedded NUL must also keep all three bytes.
TEST(FieldMapTest, AddTextCopiesAndKeys) {
  FieldMap map;
  std::string text = "ABC";
  map.AddText(12, 3, text);
  text = "changed";
  map.AddText(-1, 0, std::string_view("x\0y", 3));
  ASSERT_EQ(map.count(), 2);
  EXPECT_EQ(map.entry(0).key, 12003);
  EXPECT_EQ(map.entry(0).field, 12);
  EXPECT_EQ(map.entry(0).occurrence, 3);
  EXPECT_EQ(map.entry(0).text, "ABC");
  EXPECT_EQ(map.entry(1).key, -1000);
  EXPECT_EQ(map.entry(1).text.size(), 3u);
}

// Each expected text follows "%0*lld". The width counts the sign and never cuts a number short, so
// LLONG_MIN keeps all 20 characters at width 8.
TEST(FieldMapTest, AddNumberWidths) {
  const struct {
    long long value;
    int width;
    const char* expected;
  } cases[] = {
      {1, 8, "00000001"},
      {0, 8, "00000000"},
      {123456789, 8, "123456789"},  // wider numbers are written in full
      {12345678, 8, "12345678"},
      {-5, 8, "-0000005"},  // the sign stays inside the width
      {-123456789, 8, "-123456789"},
      {42, 16, "0000000000000042"},
      {LLONG_MIN, 8, "-9223372036854775808"},
      {7, 100, nullptr},  // checked below: 99 zeros and 7
  };
  // Each case uses a new map, so entry 0 is always the one just added, with key 1 * 1000 + 0 =
  // 1000.
  for (const auto& c : cases) {
    FieldMap map;
    map.AddNumber(1, 0, c.value, c.width);
    ASSERT_EQ(map.count(), 1);
    EXPECT_EQ(map.entry(0).key, 1000);
    if (c.expected != nullptr) {
      EXPECT_EQ(map.entry(0).text, c.expected) << c.value;
    } else {
      // A width of 100 cannot fit the 64-byte buffer, so this case checks the second snprintf into
      // a full-size string.
      EXPECT_EQ(map.entry(0).text, std::string(99, '0') + "7");
    }
  }
}

// Field -99 with occurrence -99 gives -99 * 1000 - 99 = -99099. Field 999 with occurrence 999
// gives 999999, the largest key here.
TEST(FieldMapTest, SortByKeyIsUnsignedSoNegativeKeysGoLast) {
  FieldMap map;
  const int32_t fields[][2] = {{999, 999}, {-1, 0}, {11, 0}, {0, 0},
                               {43, 2},    {43, 1}, {1, 0},  {-99, -99}};
  for (const auto& f : fields) map.AddText(f[0], f[1], "v");
  map.SortByKey();
  std::vector<int32_t> keys;
  for (const auto& e : map.entries()) keys.push_back(e.key);
  // As unsigned, -99099 (0xFFFE7CE5) comes before -1000 (0xFFFFFC18).
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 1000, 11000, 43001, 43002, 999999, -99099, -1000}));
}

// Clear empties only the entries. The picked-out fields must survive it, and the map must still
// accept new entries afterwards.
TEST(FieldMapTest, ClearKeepsPickedOutValues) {
  FieldMap map;
  map.command_word = "CRT";
  map.request_number = 77;
  map.transaction_code = 31;
  map.catalogue_row = 2;
  map.establishment_index = 4;
  map.establishment_texts[0] = "id";
  map.establishment_texts[1] = "padded";
  map.AddText(1, 0, "77");
  map.AddText(999, 999, "");
  map.Clear();
  EXPECT_EQ(map.count(), 0);
  EXPECT_EQ(map.command_word, "CRT");
  EXPECT_EQ(map.request_number, 77);
  EXPECT_EQ(map.transaction_code, 31);
  EXPECT_EQ(map.catalogue_row, 2);
  EXPECT_EQ(map.establishment_index, 4);
  EXPECT_EQ(map.establishment_texts[0], "id");
  EXPECT_EQ(map.establishment_texts[1], "padded");
  map.AddText(5, 0, "again");
  EXPECT_EQ(map.count(), 1);
}

// Fills all 256 slots with 300-byte values to check that the last entry keeps its own field
// number.
TEST(FieldMapTest, HoldsFullCapacity) {
  FieldMap map;
  for (int i = 0; i < FieldMap::kCapacity; ++i) map.AddText(i, 0, std::string(300, 'x'));
  EXPECT_EQ(map.count(), FieldMap::kCapacity);
  EXPECT_EQ(map.entry(FieldMap::kCapacity - 1).field, FieldMap::kCapacity - 1);
}

}  // namespace
}  // namespace zemb
