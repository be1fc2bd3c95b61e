/*
 * Implements the JavaScript-style text rules over UTF-8. Trimming decodes code points from both
 * ends; counting and cutting in UTF-16 units read only lead bytes, where a lead byte of 0xF0 or
 * above marks a four-byte sequence worth two units. The prefix, suffix and offset cuts step over
 * whole sequences, so a surrogate pair is kept or dropped whole. The last helpers lower ASCII
 * letters and format numbers without the locale.
 */
#include "common/jstext.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/utf8.h"

namespace qn::js {

namespace {

// Decodes the code point that ends at s[end - 1] (s is well-formed).
char32_t decodeBefore(std::string_view s, size_t end, size_t& start) {
  // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last code point.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  start = i;
  size_t j = i;
  return utf8::decodeAt(s, j);
}

// Any lead byte not matching the one-, two- or three-byte patterns counts as four bytes.
size_t seqLen(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  return 4;
}

}  // namespace

bool isSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

std::string_view trimView(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t i = b;
    if (!isSpace(utf8::decodeAt(s, i))) break;
    b = i;
  }
  size_t e = s.size();
  // Stops at b, so text made only of white space yields an empty view.
  while (e > b) {
    size_t start = 0;
    if (!isSpace(decodeBefore(s, e, start))) break;
    e = start;
  }
  return s.substr(b, e - b);
}

bool isBlank(std::string_view s) { return trimView(s).empty(); }

size_t utf16Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Only lead bytes count: "a中😀" gives 1 + 1 + 2 = 4 units.
    if ((c & 0xC0) != 0x80) n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

std::optional<size_t> utf16ByteOffset(std::string_view s, size_t units) {
  size_t used = 0;
  size_t i = 0;
  while (used < units) {
    if (i >= s.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(s[i]);
    used += b >= 0xF0 ? 2 : 1;
    // The min keeps a truncated final sequence from stepping past the end.
    i = std::min(s.size(), i + seqLen(b));
  }
  // For "😀" with units 1, used reaches 2, which overshoots 1, so there is no offset.
  if (used != units) return std::nullopt;  // inside a pair
  return i;
}

std::string utf16Prefix(std::string_view s, size_t units) {
  size_t used = 0;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t w = b >= 0xF0 ? 2 : 1;
    // For "a😀" with units 2, "a" uses 1 and the emoji would need 2 more, so the cut returns "a".
    if (used + w > units) break;
    used += w;
    i += seqLen(b);
  }
  return std::string(s.substr(0, i));
}

std::string utf16Suffix(std::string_view s, size_t units) {
  size_t used = 0;
  size_t e = s.size();
  while (e > 0) {
    size_t start = e - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const size_t w = static_cast<unsigned char>(s[start]) >= 0xF0 ? 2 : 1;
    if (used + w > units) break;
    used += w;
    e = start;
  }
  return std::string(s.substr(e));
}

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = utf8::decodeAt(s, i);
    // A code point above the Basic Multilingual Plane becomes a surrogate pair: U+1F600 leaves
    // 0xF600, giving 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string groupDigits(int64_t n) {
  const bool neg = n < 0;
  std::string digits = std::to_string(n);
  if (neg) digits.erase(0, 1);
  std::string out;
  const size_t len = digits.size();
  for (size_t i = 0; i < len; ++i) {
    // A comma goes before each digit that starts a group of three counted from the right: 1234567
    // gives "1,234,567".
    if (i > 0 && (len - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return neg ? "-" + out : out;
}

std::string numberText(double v) {
  char buf[64];
  // to_chars writes the shortest text that reads back to the same double, so 0.5 prints as "0.5"
  // and 90.0 as "90".
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace qn::js
