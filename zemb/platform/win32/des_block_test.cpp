#include "zemb/platform/des_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zemb::platform {
namespace {

// The CryptoAPI takes the key as it stands: weak keys and wrong parity too.
// (The whole table of vectors is the integrity layer's, run on both builds.)
TEST(Win32DesBlockTest, WeakAndWrongParityKeysAreTakenAsTheyStand) {
  const struct {
    uint8_t key[8];
    uint8_t plain[8];
    uint8_t cipher[8];
  } cases[] = {
      {{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
       {0x95, 0xF8, 0xA5, 0xE5, 0xDD, 0x31, 0xD9, 0x00},
       {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {{0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0},
       {0x8C, 0xA6, 0x4D, 0xE9, 0xC1, 0xB1, 0x23, 0xA7}},
  };
  for (const auto& c : cases) {
    uint8_t out[8];
    ASSERT_TRUE(EncryptDesBlock(c.plain, c.key, out));
    EXPECT_EQ(std::string(out, out + 8), std::string(c.cipher, c.cipher + 8));
  }
}

}  // namespace
}  // namespace zemb::platform
