#include "zemb/transactions/answer_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/catalogue/unpack_response.h"
#include "zemb/core/errors.h"
#include "zemb/model/field_map.h"
#include "zemb/transactions/answer_writer.h"
#include "zemb/transactions/negative_answer.h"
#include "zemb/transactions/output_room.h"

namespace zemb {
namespace {

// Every response the catalogue makes, at its longest (every byte 0x99: no
// NUL ends a text, packed digits all 9s, three-digit byte values; the
// repeat count at its top), approved and declined, and every negative
// answer with a message longer than a line takes: none is longer than
// LargestResponseSize, and the largest comes close to it.
TEST(AnswerRoomTest, NoResponseOutgrowsTheLargestResponseSize) {
  for (const int width : {8, 16}) {
    const size_t bound = LargestResponseSize(width);
    size_t largest = 0;
    for (int row = 0; row < kTransactionCount; ++row) {
      const TransactionDef& def = TransactionCatalogue[row];
      for (const bool approved : {true, false}) {
        std::vector<uint8_t> record(static_cast<size_t>(def.response_layout.MaxLength()) + 16,
                                    0x99);
        if (approved) record[kResponseCodeOffset] = record[kResponseCodeOffset + 1] = 0xF0;
        FieldMap map;
        map.request_number = LLONG_MIN;
        try {
          UnpackResponse(map, record.data(), record.size(), def, width);
        } catch (const Erro&) {
          continue;  // too many fields: the answer is a negative one, below
        }
        const size_t size = ResponseText(map).size();
        EXPECT_LE(size, bound) << def.transaction_code << (approved ? " approved" : " declined");
        largest = std::max(largest, size);
      }
      FieldMap map;
      map.request_number = LLONG_MIN;
      map.catalogue_row = row;
      map.AddText(3, 0, std::string(40, '3'));
      BuildNegativeAnswer(map, std::string(300, 'm').c_str(), width);
      EXPECT_LE(ResponseText(map).size(), bound) << def.transaction_code << " negative";
    }
    FieldMap unknown;
    unknown.request_number = LLONG_MIN;
    BuildNegativeAnswer(unknown, std::string(300, 'm').c_str(), width);
    EXPECT_LE(ResponseText(unknown).size(), bound);
    // The bound is the catalogue's, not a guess far above it.
    EXPECT_GE(largest + 2 * 260, bound) << largest;
    std::printf("largest response (%d digits): %zu bytes, bound %zu\n", width, largest, bound);
  }
}

// One answer's room: its status, its response at the largest and one
// temporary, in whole blocks of the file system.
TEST(AnswerRoomTest, AnAnswerTakesWholeBlocks) {
  const uint64_t response = LargestResponseSize(8);
  ASSERT_LT(response, 4096u) << "the cases below assume a response within a 4 KB block";
  const uint64_t in_512 = (response + 511) / 512 * 512;
  struct Case {
    uint64_t block;
    uint64_t room;
  };
  const Case cases[] = {
      {4096, 3 * 4096},         // status, response, temporary: a block each
      {0, 3 * 4096},            // unknown: taken as 4 KB
      {512, 512 + 2 * in_512},  // the response in several small blocks
      {65536, 3 * 65536},       // a large cluster
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerRoomBytes(c.block, 8), c.room) << c.block;
}

// How many more requests the room lets be claimed.
TEST(AnswerRoomTest, ClaimsKeepRoomForTheAnswersInFlightAndTheReserve) {
  constexpr uint64_t kAnswer = 12 * 1024;
  constexpr uint64_t kReserve = 16 * 1024;
  struct Case {
    uint64_t free_bytes;
    int64_t in_flight;
    int64_t claims;
  };
  const Case cases[] = {
      {0, 0, 0},                       // full
      {kReserve, 0, 0},                // the reserve alone
      {kReserve + kAnswer - 1, 0, 0},  // a byte short of one answer
      {kReserve + kAnswer, 0, 1},      // one answer
      {64 * 1024, 0, 4},               // a freed 64 KB disk: 48 KB for answers
      {64 * 1024, 3, 1},               // three of them in flight
      {64 * 1024, 4, 0},               // all four
      {64 * 1024, 9, 0},               // more in flight than room (never negative)
      {uint64_t{1} << 40, 0, (int64_t{1} << 40) / int64_t{kAnswer} - 1},  // a terabyte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClaimsWithRoom(c.free_bytes, kAnswer, kReserve, c.in_flight), c.claims)
        << c.free_bytes << " free, " << c.in_flight << " in flight";
  }
  EXPECT_EQ(ClaimsWithRoom(1 << 20, 0, 0, 0), 0);  // no answer size: nothing
}

uint32_t fake_now = 0;
uint32_t FakeTicks() { return fake_now; }

// The real directory's free space: a directory on a roomy disk lets every
// wanted claim be made; one the system cannot tell of (gone) too, its
// writes say what is wrong. Without room for one answer and the reserve,
// nothing is claimed, and once that lasts a second the directory is short
// (said once) until it has room again.
TEST(AnswerRoomTest, ClaimsForRoomAsksTheSystem) {
  testing::TempDir temp;
  const std::string dir = temp.path() + "/";
  OutputRoom::UseTicks(FakeTicks);
  testing::WindowLines window;
  EXPECT_EQ(ClaimsForRoom(dir, 8, 16 * 1024, 0, 64, 0), 64);
  EXPECT_EQ(ClaimsForRoom(dir + "gone/", 8, 16 * 1024, 0, 64, 0), 64);
  constexpr uint64_t kBeyondAnyDisk = uint64_t{1} << 62;
  EXPECT_EQ(ClaimsForRoom(dir, 8, kBeyondAnyDisk, 0, 64, 0), 0);
  fake_now += 999;
  EXPECT_EQ(ClaimsForRoom(dir, 8, kBeyondAnyDisk, 0, 64, 0), 0);
  EXPECT_FALSE(OutputRoom::Held(dir));
  fake_now += 1;
  EXPECT_EQ(ClaimsForRoom(dir, 8, kBeyondAnyDisk, 0, 64, 3), 0);
  EXPECT_EQ(ClaimsForRoom(dir, 8, kBeyondAnyDisk, 0, 64, 3), 0);
  EXPECT_TRUE(OutputRoom::Low(dir));
  EXPECT_EQ(ClaimsForRoom(dir, 8, 0, 2, 64, 0), 64);
  EXPECT_FALSE(OutputRoom::Held(dir));
  OutputRoom::UseTicks(nullptr);
  size_t said = 0;
  size_t ended = 0;
  for (const std::string& line : window.lines()) {
    said += line.find("*** Espa\xE7o insuficiente em " + dir) != std::string::npos;
    ended += line.find("Grava\xE7\xE3o retomada em " + dir) != std::string::npos;
  }
  EXPECT_EQ(said, 1u);
  EXPECT_EQ(ended, 1u);
}

}  // namespace
}  // namespace zemb
