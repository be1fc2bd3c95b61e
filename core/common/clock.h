// The core's calendar: the local day of a time, and the test hook that
// moves the core's clock (nowMs, common/ids.h) so tests can cross midnight.
#pragma once

#include <cstdint>
#include <string>

namespace qn {

// Moves nowMs (and so every calendar day the core records) by `ms` from the
// system clock; 0 restores it.
void shiftClockForTesting(int64_t ms);

// The local calendar day of a time, "YYYY-MM-DD" (the form SQLite's
// date(…, 'localtime') gives).
std::string localDay(int64_t ms);

}  // namespace qn
