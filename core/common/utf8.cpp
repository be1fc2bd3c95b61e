/*
 * Reads, checks, repairs and writes UTF-8. decodeAt is the single-step decoder that decodeAll and
 * nonBlankCount loop over, and it turns each bad byte into its own U+FFFD. firstInvalid checks
 * well-formedness with explicit lead-byte ranges, and isValid wraps it. sanitize uses isValid to
 * return valid text untouched, then repairs the rest byte by byte with the same ranges, giving one
 * U+FFFD per maximal invalid subpart. append encodes one code point and is what encodeAll and
 * sanitize write with.
 */
#include "common/utf8.h"

#include <cstring>

namespace qn::utf8 {

// The caller must keep i < s.size(). The lead byte picks the length and supplies the first payload
// bits, and min rejects overlong forms: C0 80 builds cp 0, which is below 0x80, so it gives
// U+FFFD. Every failure advances exactly one byte, so E2 82 41 yields U+FFFD, U+FFFD, 'A'.
char32_t decodeAt(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // This is checked before any continuation byte is read, so a sequence cut off at the end of s
  // never reads past it.
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

size_t firstInvalid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return i;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return i;
      if (b == 0xE0 && p[i + 1] < 0xA0) return i;   // overlong
      if (b == 0xED && p[i + 1] >= 0xA0) return i;  // surrogate
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (i + 3 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80 ||
          (p[i + 3] & 0xC0) != 0x80) {
        return i;
      }
      if (b == 0xF0 && p[i + 1] < 0x90) return i;   // overlong
      if (b == 0xF4 && p[i + 1] >= 0x90) return i;  // above U+10FFFF
      i += 4;
    } else {
      // Stray continuation bytes 80..BF and leads F5..FF end up here.
      return i;
    }
  }
  return std::string_view::npos;
}

bool isValid(std::string_view s) { return firstInvalid(s) == std::string_view::npos; }

std::u32string decodeAll(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) out += decodeAt(s, i);
  return out;
}

std::string encodeAll(std::u32string_view s) {
  std::string out;
  for (const char32_t c : s) append(out, c);
  return out;
}

// The byte count follows from the value alone, with no validity check. For example, U+4E2D becomes
// E4 B8 AD.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string sanitize(std::string_view bytes) {
  if (isValid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  // need counts the continuation bytes still expected and seen counts those accepted. lo..hi is
  // the range allowed for the next byte. It is narrowed only for the first continuation after E0,
  // ED, F0 or F4, and reset once that byte is taken.
  size_t need = 0, seen = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  size_t seqStart = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (need == 0) {
      seqStart = i;
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
        need = 2;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
        need = 3;
      } else {
        append(out, kReplacement);
      }
      ++i;
      continue;
    }
    if (b < lo || b > hi) {
      // The sequence so far is one maximal invalid subpart; the byte is
      // looked at again as the start of something new.
      need = seen = 0;
      lo = 0x80, hi = 0xBF;
      append(out, kReplacement);
      continue;
    }
    lo = 0x80, hi = 0xBF;
    ++seen;
    ++i;
    // Only a complete sequence is copied, from seqStart. So E2 82 41 comes out as U+FFFD followed
    // by 'A', not as three replacements.
    if (seen == need) {
      out.append(bytes.substr(seqStart, i - seqStart));
      need = seen = 0;
    }
  }
  // Input that ends inside a sequence gives a single U+FFFD for the whole unfinished tail, e.g. a
  // trailing E2 82.
  if (need != 0) append(out, kReplacement);
  return out;
}

bool isCountSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Invalid bytes count as non-blank, one each, because decodeAt yields U+FFFD for them. For
// example, "a b\t中" gives 3.
int64_t nonBlankCount(std::string_view s) {
  int64_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {  // fast path for ASCII
      ++i;
      // This is the same ASCII set that isCountSpace accepts, tested without decoding.
      if (!((b >= 0x09 && b <= 0x0D) || b == 0x20)) ++n;
      continue;
    }
    if (!isCountSpace(decodeAt(s, i))) ++n;
  }
  return n;
}

}  // namespace qn::utf8
