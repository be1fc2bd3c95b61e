/*
 * Converts bytes to and from standard padded Base64 through libsodium's original variant.
 */
#include "common/base64.h"

#include <sodium.h>

namespace qn {

std::string toBase64(const std::string& bytes) {
  // The encoded length libsodium reports includes a terminating NUL, which is cut off below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool fromBase64(const std::string& text, std::string& out) {
  // Three bytes per four characters plus three spare: eight characters leave room for nine bytes,
  // trimmed to the decoded length afterwards.
  out.assign(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return false;
  }
  out.resize(len);
  return true;
}

}  // namespace qn
