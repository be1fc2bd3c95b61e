// The C runtime's text for an errno value on Windows. Win32 error codes
// (GetLastError) are put into words by platform/win/win_text.h instead.
#include <cstring>
#include <string>

#include "common/ids.h"

namespace qn {

std::string osError(int errnum) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, errnum) != 0) buf[0] = '\0';
  return std::string(buf) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace qn
