// How the process's heap gives memory back to the system.
#pragma once

namespace qn {

// Keeps freed memory at the top of the heap for reuse instead of handing it
// back to the system after every request. A chapter's text is tens of
// kilobytes, copied a few times per save; returning those pages after each
// save and faulting them in again on the next cost more than the save
// itself. Idempotent; called when an App's services are built.
void keepHeapTop();

}  // namespace qn
