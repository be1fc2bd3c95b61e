// Helpers shared by the fuzz targets: drawing structured choices from the
// fuzzer's bytes, and the check that turns a broken property into a crash
// the fuzzer keeps (and the corpus replay reports).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define QN_FUZZ_CHECK(cond, what)                                                        \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace qn::fuzz {

// Reads the input front to back; exhausted reads give zeros and empty text.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : p_(reinterpret_cast<const char*>(data)), n_(size) {}

  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return static_cast<uint8_t>(*p_++);
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  // Up to `max` bytes.
  std::string_view take(size_t max) {
    const size_t k = max < n_ ? max : n_;
    std::string_view out(p_, k);
    p_ += k;
    n_ -= k;
    return out;
  }
  std::string_view rest() { return take(n_); }
  bool empty() const { return n_ == 0; }

 private:
  const char* p_;
  size_t n_;
};

// Cuts `text` into pieces of 1 to 16 bytes (sometimes empty, sometimes
// long), the sizes drawn from `seed`: the arbitrary chunkings of a network
// read.
inline std::vector<std::string_view> chunkings(std::string_view text, uint32_t seed) {
  std::vector<std::string_view> out;
  uint32_t s = seed | 1u;
  size_t pos = 0;
  while (pos < text.size()) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    size_t len = s % 17;  // 0 gives an empty piece
    if ((s >> 20) % 8 == 0) len = 1 + (s >> 8) % 4096;
    if (len > text.size() - pos) len = text.size() - pos;
    out.push_back(text.substr(pos, len));
    pos += len;
  }
  return out;
}

}  // namespace qn::fuzz
