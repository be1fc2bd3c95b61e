// The system's text for an errno value (Linux; Windows: os_error_win.cpp).
#include <cstring>
#include <string>

#include "common/ids.h"

namespace qn {

std::string osError(int errnum) {
  char buf[256];
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace qn
