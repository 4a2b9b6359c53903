#ifndef ZEMB_TRANSACTIONS_ANSWER_ROOM_H_
#define ZEMB_TRANSACTIONS_ANSWER_ROOM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace zemb {

// Room for the answers first: a request is claimed for an output directory
// only while the free space of its file system keeps room for the answers of
// every request in flight plus the reserve ([Limites] ReservaSaida), as a
// mail queue keeps a minimum of free space. Without it a small disk fills
// with status files whose responses then find no room, and a point of sale
// removes a status only with its response.

// The longest response file the catalogue can produce with `width`-digit
// request numbers: for the row with the most, every field of its response
// layout (approved and declined alike) at the longest text its type gives,
// every repetition of its group, and field 030 at the longest message;
// never more than the 256 entries of a map.
size_t LargestResponseSize(int width);

// The room one answer takes on a file system of `block_size` (0: taken as
// 4096): its status file, its response file at LargestResponseSize, and
// one temporary as large as the larger of them (an answer replacing an
// older one of the same name, or written again, has both for a moment),
// each in whole blocks.
uint64_t AnswerRoomBytes(uint64_t block_size, int width);

// How many more requests may be claimed with `free_bytes` free, `answer`
// bytes per answer, `reserve` bytes kept free and `in_flight` requests
// whose answers may still be written there: 0 or more.
int64_t ClaimsWithRoom(uint64_t free_bytes, uint64_t answer, uint64_t reserve, int64_t in_flight);

// How many requests may be claimed now for `dir` (LastError untouched),
// at most `wanted`: asks the system for the free space (one call) and
// tells OutputRoom when the directory has lacked room even for one answer
// and the reserve for a second (a shortage, logged once), and when it has
// room again (its end). Waiting while the requests in flight hold the room
// is silent, as at the bound on requests in flight. A directory whose
// space cannot be told (gone: its writes fail and say so) gets `wanted`.
// `waiting`: requests waiting to be claimed, for the summary.
int64_t ClaimsForRoom(const std::string& dir, int width, uint64_t reserve_bytes, int64_t in_flight,
                      int64_t wanted, size_t waiting);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_ANSWER_ROOM_H_
