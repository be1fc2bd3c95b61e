// A failed system call as the core's Error.
#pragma once

#include <cerrno>

#include "common/ids.h"
#include "common/result.h"

namespace qn {

// The failure of a system call with osError's message: of kind NotFound when
// the file or folder it named does not exist (ENOENT, or a part of the path
// that is not a folder), so the page can tell "no such file" from a refusal;
// of kind Other for anything else.
inline Error osFailure(int errnum) {
  Error e = err(osError(errnum));
  if (errnum == ENOENT || errnum == ENOTDIR) e.kind = ErrorKind::NotFound;
  return e;
}

}  // namespace qn
