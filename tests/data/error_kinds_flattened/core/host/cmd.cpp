/*
 * Tries acquire on the app and, on failure, returns its error through busyError.
 */
#include "common/result.h"

namespace qn {

Status take(App& app) {
  if (auto lock = acquire(app); !lock.ok()) return busyError(lock.error());
  return okStatus();
}

}  // namespace qn
