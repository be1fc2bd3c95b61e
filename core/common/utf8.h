// UTF-8 helpers shared by the core: decoding to code points, repairing
// invalid input, and the non-blank character count kept in word_count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qn::utf8 {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i. Invalid or truncated
// sequences (overlong forms, surrogates, values above U+10FFFF) yield
// U+FFFD and advance by one byte.
char32_t decodeAt(std::string_view s, size_t& i);

// True when the whole text is well-formed UTF-8 (eight ASCII bytes at a
// time).
bool isValid(std::string_view s);

// Offset of the first byte that is not part of well-formed UTF-8, or npos.
size_t firstInvalid(std::string_view s);

// The text as the web's UTF-8 decoder reads it (the page's own rule): each
// maximal invalid subsequence becomes one U+FFFD. Valid text comes back
// unchanged.
std::string sanitize(std::string_view s);

void append(std::string& out, char32_t cp);

// The text as code points (invalid bytes as U+FFFD), and back.
std::u32string decodeAll(std::string_view s);
std::string encodeAll(std::u32string_view s);

// White space for the stored word count: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isCountSpace(char32_t cp);

// Number of code points that are not count-space (chapters.word_count).
int64_t nonBlankCount(std::string_view s);

}  // namespace qn::utf8
