/*
 * Makes the core's random ids and times: randomBytes draws from getrandom, newUuid shapes sixteen
 * such bytes into a version-4 UUID, and nowMs reads the system clock plus a shift that only
 * shiftClockForTesting sets. localDay turns such a time into the local calendar day.
 */
#include "common/ids.h"

#include "common/clock.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace qn {

void randomBytes(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  // getrandom may fill fewer bytes than asked or be interrupted, so the loop keeps going until len
  // reaches zero.
  while (len > 0) {
    const ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a random source no id can be made safely.
      throw std::runtime_error("getrandom failed: " + osError(errno));
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
}

std::string newUuid() {
  unsigned char b[16];
  randomBytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

namespace {
// Shared across threads; relaxed order suffices because no other data depends on when the shift is
// seen.
std::atomic<int64_t> clockShift{0};
}  // namespace

int64_t nowMs() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() +
                  clockShift.load(std::memory_order_relaxed);
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

void shiftClockForTesting(int64_t ms) { clockShift.store(ms, std::memory_order_relaxed); }

std::string localDay(int64_t ms) {
  int64_t secs = ms / 1000;
  // Floors instead of truncating toward zero: -1500 ms gives -1 second, then -2, so times before
  // the epoch fall on the earlier second.
  if (ms % 1000 < 0) --secs;
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // A time the C library cannot convert reads as the epoch's day.
  if (localtime_r(&t, &tm) == nullptr) return "1970-01-01";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

}  // namespace qn
