#include "host/heap.h"

#include <malloc.h>

namespace qn {

void keepHeapTop() {
  // Up to 64 MiB of free space at the top of the heap stays with the
  // process; more than that is still returned. Setting it also stops glibc
  // from lowering the threshold again on its own.
  static const bool done = [] {
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    return true;
  }();
  (void)done;
}

}  // namespace qn
