#include "common/text_measures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/jstext.h"
#include "common/utf8.h"

namespace qn::pipeline {

namespace {

// Decodes the code point at p[i], advancing i. ASCII and well-formed
// three-byte sequences (all of CJK) take the short path; everything else
// goes through the shared decoder (invalid bytes become U+FFFD, one each).
inline char32_t nextCp(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char b0 = p[i];
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if ((b0 & 0xF0) == 0xE0 && i + 2 < s.size() && (p[i + 1] & 0xC0) == 0x80 &&
      (p[i + 2] & 0xC0) == 0x80) {
    const char32_t cp = (static_cast<char32_t>(b0 & 0x0F) << 12) |
                        (static_cast<char32_t>(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
      i += 3;
      return cp;
    }
  }
  return utf8::decodeAt(s, i);
}

// The estimate for I ideographs and O other code points. Plain double
// arithmetic in this order (the build forbids FMA contraction).
inline int64_t estimateFrom(int64_t ideographs, int64_t others) {
  const double a = static_cast<double>(ideographs) * 1.05;
  const double b = static_cast<double>(others) / 3.6;
  return static_cast<int64_t>(std::ceil(a + b));
}

// Eight ASCII bytes at p (no high bit set)?
inline bool asciiWord(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ULL) == 0;
}

}  // namespace

int64_t estimateTokens(std::string_view text) {
  int64_t ideographs = 0;
  int64_t others = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size() && asciiWord(p + i)) {
      others += 8;
      i += 8;
      continue;
    }
    const char32_t cp = nextCp(text, i);
    if (isIdeograph(cp)) {
      ++ideographs;
    } else {
      ++others;
    }
  }
  return estimateFrom(ideographs, others);
}

int64_t countWords(std::string_view text) {
  int64_t ideographs = 0;
  int64_t pieces = 0;
  bool inPiece = false;
  size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = nextCp(text, i);
    if (isIdeograph(cp)) {
      ++ideographs;
      inPiece = false;
    } else if (js::isSpace(cp)) {
      inPiece = false;
    } else if (!inPiece) {
      ++pieces;
      inPiece = true;
    }
  }
  return ideographs + pieces;
}

std::vector<std::string> chunkText(std::string_view text, size_t maxLen, size_t overlap) {
  // Paragraphs: split at every run of two or more line feeds, trimmed,
  // empty ones dropped.
  std::vector<std::string_view> paragraphs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t cut = text.find("\n\n", start);
    const size_t end = cut == std::string_view::npos ? text.size() : cut;
    std::string_view para = js::trimView(text.substr(start, end - start));
    if (!para.empty()) paragraphs.push_back(para);
    if (cut == std::string_view::npos) break;
    while (cut < text.size() && text[cut] == '\n') ++cut;
    start = cut;
  }

  std::vector<std::string> emitted;
  std::string acc;
  size_t accLen = 0;  // UTF-16 units of acc
  for (std::string_view para : paragraphs) {
    const size_t paraLen = js::utf16Length(para);
    if (!acc.empty() && accLen + 2 + paraLen > maxLen) {
      emitted.push_back(js::trim(acc));
      std::string next = js::utf16Suffix(acc, overlap);
      accLen = js::utf16Length(next) + 2 + paraLen;
      next += "\n\n";
      next += para;
      acc = std::move(next);
    } else {
      if (!acc.empty()) {
        acc += "\n\n";
        accLen += 2;
      }
      acc += para;
      accLen += paraLen;
    }
  }
  if (!js::isBlank(acc)) emitted.push_back(js::trim(acc));

  std::vector<std::string> out;
  for (auto& c : emitted) {
    if (js::utf16Length(c) > 20) out.push_back(std::move(c));
  }
  return out;
}

std::string truncateToTokens(std::string_view text, int64_t budget) {
  if (budget <= 0) return {};
  // The estimate never decreases as a prefix grows, so the longest prefix
  // within the budget ends just before the first code point that would
  // exceed it: one pass finds it.
  int64_t ideographs = 0;
  int64_t others = 0;
  size_t prefixBytes = 0;
  size_t prefixUnits = 0;
  long long lastBreakUnit = -1;  // UTF-16 index of the last "\n" or "。"
  size_t lastBreakEnd = 0;       // byte offset just after it
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    const char32_t cp = nextCp(text, next);
    const bool ideo = isIdeograph(cp);
    if (estimateFrom(ideographs + (ideo ? 1 : 0), others + (ideo ? 0 : 1)) > budget) break;
    if (ideo) {
      ++ideographs;
    } else {
      ++others;
    }
    if (cp == U'\n' || cp == U'。') {
      lastBreakUnit = static_cast<long long>(prefixUnits);
      lastBreakEnd = next;
    }
    prefixUnits += js::utf16Units(cp);
    prefixBytes = next;
    i = next;
  }
  const double threshold = static_cast<double>(prefixUnits) * 0.6;
  const size_t keep =
      static_cast<double>(lastBreakUnit) > threshold ? lastBreakEnd : prefixBytes;
  std::string out(text.substr(0, keep));
  out += "\n";
  out += kTruncationMarker;
  return out;
}

int64_t availableBudget(int64_t windowTokens, int64_t reservedTokens) {
  return std::max<int64_t>(2048, windowTokens - reservedTokens);
}

FitResult fitSectionsToBudget(int64_t windowTokens, int64_t reservedTokens,
                              const std::vector<PromptSection>& sections) {
  const int64_t available = availableBudget(windowTokens, reservedTokens);
  FitResult r;
  r.sections.reserve(sections.size());
  for (const auto& s : sections) {
    r.sections.push_back({s.key, s.label, s.content, estimateTokens(s.content), false});
  }
  auto total = [&] {
    int64_t sum = 0;
    for (const auto& f : r.sections) sum += f.tokens;
    return sum;
  };
  // The summaries (7) are cut after everything else; the chapter's own
  // outline (0) only when nothing else is left to cut.
  static constexpr int kOrder[] = {6, 5, 4, 3, 2, 1, 7};
  auto cutTo = [&](size_t k, int64_t budget) {
    FittedSection& f = r.sections[k];
    f.kept = truncateToTokens(sections[k].content, budget);
    f.tokens = estimateTokens(f.kept);
    f.trimmed = true;
  };
  for (int level : kOrder) {
    if (total() <= available) break;
    for (size_t k = 0; k < sections.size(); ++k) {
      if (sections[k].priority != level) continue;
      const double capD = std::floor(static_cast<double>(available) * sections[k].maxRatio);
      const auto cap = static_cast<int64_t>(capD);
      if (r.sections[k].tokens <= cap) continue;
      cutTo(k, cap);
    }
  }
  // Still over: each section in turn gives up what the excess asks (the
  // marker a cut adds is paid for too), down to nothing.
  const int64_t margin = estimateTokens(std::string("\n") + kTruncationMarker) + 2;
  for (int level : {6, 5, 4, 3, 2, 1, 7, 0}) {
    for (size_t k = 0; k < sections.size(); ++k) {
      if (sections[k].priority != level) continue;
      FittedSection& f = r.sections[k];
      for (int64_t excess = total() - available; excess > 0 && f.tokens > 0; excess = total() - available) {
        const int64_t before = f.tokens;
        cutTo(k, before - excess - margin);
        if (f.tokens >= before) {  // nothing smaller than the marker itself is left to keep
          f.kept.clear();
          f.tokens = 0;
        }
      }
    }
  }
  r.totalTokens = total();
  return r;
}

std::string formatTimestamp(int64_t ms) {
  if (ms == 0) return "-";
  // Floor division, so times before 1970 land in the right second.
  int64_t secs = ms / 1000;
  if (ms % 1000 < 0) --secs;
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min);
  return buf;
}

}  // namespace qn::pipeline
