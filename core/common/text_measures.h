// Text measures: how the writing pipeline measures and cuts Chinese text.
//
// Every length, prefix and cut here counts UTF-16 code units (js::utf16*),
// the unit the page counts in; a cut never splits a surrogate pair. The
// token estimate walks code points. No model tokenizer is involved: the
// estimate is the same number everywhere (budget fitting, reports).
//
// All functions are pure and synchronous. Inputs are well-formed UTF-8;
// an invalid byte counts as one non-ideograph code point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qn::pipeline {

// U+4E00–U+9FFF, U+3400–U+4DBF, U+F900–U+FAFF.
inline bool isIdeograph(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0xF900 && cp <= 0xFAFF);
}

// ceil(I × 1.05 + O ÷ 3.6): I ideographs, O other code points.
int64_t estimateTokens(std::string_view text);

// Ideographs plus the runs of other non-space characters between them
// (the "N 字" shown to the author).
int64_t countWords(std::string_view text);

// Passages for the retrieval index: whole paragraphs gathered up to
// maxLen, each later passage starting with the last `overlap` units of the
// previous accumulator; passages of 20 units or fewer are dropped.
std::vector<std::string> chunkText(std::string_view text, size_t maxLen = 500,
                                   size_t overlap = 50);

inline constexpr const char* kTruncationMarker = "…[已按 Token 预算截断]";

// The longest prefix estimating at most `budget`, cut back to its last line
// feed or "。" when that lies beyond 60 % of it, then a line feed and the
// marker. Empty for a budget ≤ 0.
std::string truncateToTokens(std::string_view text, int64_t budget);

struct PromptSection {
  std::string key;
  std::string label;
  int priority = 0;     // trim order: 6 down to 1, then 7; 0 only as the very last resort
  double maxRatio = 1;  // share of the available budget kept once trimmed
  std::string content;
};

struct FittedSection {
  std::string key;
  std::string label;
  std::string kept;
  int64_t tokens = 0;
  bool trimmed = false;
};

struct FitResult {
  std::vector<FittedSection> sections;  // input order
  int64_t totalTokens = 0;
};

// The available budget: max(2048, window − reserve).
int64_t availableBudget(int64_t windowTokens, int64_t reservedTokens);

// Trims sections level by level (priorities 6 down to 1, then 7) while the
// total exceeds the available budget; a section is only cut down to
// floor(available × maxRatio) and only when it exceeds that. When the
// shares alone cannot bring the total within the budget (they add up to
// more than the whole, or one section of priority 0 is itself too big),
// sections are cut further in the same order, and priority 0 last, until it
// fits: the result never exceeds the available budget.
FitResult fitSectionsToBudget(int64_t windowTokens, int64_t reservedTokens,
                              const std::vector<PromptSection>& sections);

// "-" for 0 or nothing; else local "YYYY-MM-DD HH:MM".
std::string formatTimestamp(int64_t ms);

}  // namespace qn::pipeline
