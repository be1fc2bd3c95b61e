// GB18030 through Windows' own converter (code page 54936). Windows fails
// a whole conversion at the first bad byte without saying where, so the
// offset is found by walking the encoding's byte structure, and what comes
// before it is converted.
#include "book/gb18030.h"

#include <windows.h>

namespace qn::book {

namespace {

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// The length of the well-formed character at i, or 0.
size_t charLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (b(0) <= 0x7F) return 1;
  if (!in(b(0), 0x81, 0xFE) || i + 1 >= s.size()) return 0;
  if (in(b(1), 0x40, 0x7E) || in(b(1), 0x80, 0xFE)) return 2;
  if (in(b(1), 0x30, 0x39) && i + 3 < s.size() && in(b(2), 0x81, 0xFE) && in(b(3), 0x30, 0x39)) return 4;
  return 0;
}

bool convert(std::string_view s, std::string& out) {
  if (s.empty()) return true;
  const int n = MultiByteToWideChar(54936, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                                    nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(54936, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), wide.data(), n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<size_t>(m));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return true;
}

}  // namespace

IconvResult gb18030ToUtf8(std::string_view s) {
  IconvResult r;
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = charLength(s, i);
    if (n == 0) break;
    i += n;
  }
  if (i < s.size()) r.badOffset = i;
  if (!convert(s.substr(0, i), r.text)) {
    // A sequence of the right shape that maps to nothing: the converter
    // refused the text somewhere; say so at its start, as iconv would
    // not have got further either.
    r.text.clear();
    if (r.badOffset == std::string_view::npos) r.badOffset = 0;
  }
  return r;
}

}  // namespace qn::book
