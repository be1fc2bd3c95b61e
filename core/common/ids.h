// Record ids and times made by the core.
#pragma once

#include <cstdint>
#include <string>

namespace qn {

// Random version-4 UUID, 36 lower-case characters, from the system's
// cryptographic random source.
std::string newUuid();

// Fills buf with cryptographically random bytes.
void randomBytes(void* buf, size_t len);

// Milliseconds since 1970-01-01T00:00:00Z; a clock before the epoch reads 0.
int64_t nowMs();

// "message (os error N)" for an errno value.
std::string osError(int errnum);

}  // namespace qn
