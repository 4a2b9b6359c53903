#ifndef ZEMB_MODEL_BYTE_BUFFER_H_
#define ZEMB_MODEL_BYTE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zemb {

// An owned, zero-filled byte area of a fixed capacity (one spare zero byte
// after it) and the count of its meaningful bytes.
struct ByteBuffer {
  explicit ByteBuffer(size_t size) : data(size + 1, 0), capacity(size) {}

  uint8_t* bytes() { return data.data(); }
  const uint8_t* bytes() const { return data.data(); }

  std::vector<uint8_t> data;
  size_t capacity;
  size_t used = 0;
};

}  // namespace zemb

#endif  // ZEMB_MODEL_BYTE_BUFFER_H_
