// Text rules shared with the page and with the model services, which count
// and compare text the way JavaScript does.
//
// Lengths and cuts count UTF-16 code units, and a cut never splits a
// surrogate pair. "Trim" and "blank" use JavaScript's white-space set, which
// includes U+3000 and U+FEFF and excludes U+0085. Every function here takes
// and returns well-formed UTF-8 unless it says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qn::js {

// JavaScript white space and line terminators (String.prototype.trim).
bool isSpace(char32_t cp);

std::string_view trimView(std::string_view s);
inline std::string trim(std::string_view s) { return std::string(trimView(s)); }

// True when the text is empty or white space only.
bool isBlank(std::string_view s);

// UTF-16 code units of one code point: two outside the Basic
// Multilingual Plane (a surrogate pair), else one.
inline size_t utf16Units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// Number of UTF-16 code units.
size_t utf16Length(std::string_view s);

// The byte offset at which the first `units` UTF-16 code units end; nothing
// when that falls inside a surrogate pair or past the end.
std::optional<size_t> utf16ByteOffset(std::string_view s, size_t units);

// The first `units` UTF-16 code units; when the cut would fall inside a
// surrogate pair, the pair is left out whole.
std::string utf16Prefix(std::string_view s, size_t units);

// The last `units` UTF-16 code units, never starting inside a pair.
std::string utf16Suffix(std::string_view s, size_t units);

std::u16string toUtf16(std::string_view s);

// ASCII letters lowered; everything else unchanged.
std::string asciiLower(std::string_view s);

// An integer with "," between groups of three digits ("65,536"),
// independent of the locale.
std::string groupDigits(int64_t n);

// A number as JavaScript prints it for integers and short decimals
// ("90", "0.5", "2.25").
std::string numberText(double v);

}  // namespace qn::js
