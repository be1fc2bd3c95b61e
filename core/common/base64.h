// Standard Base64 (with "=" padding) for bytes that travel inside JSON:
// sealed secrets, exported files.
#pragma once

#include <string>

namespace qn {

std::string toBase64(const std::string& bytes);

// Strict: canonical padding, no stray bits, nothing else; false otherwise.
bool fromBase64(const std::string& text, std::string& out);

}  // namespace qn
