/*
 * Reads and writes the numbers in chapter titles. titleNumber picks out the numeral of a 第…章/卷
 * title, parseChineseNumeral and chineseNumeral turn Chinese numerals into values and back (with
 * below10k writing each group of four digits), and numberStyleOf counts the titles that are
 * headings under matchHeading's import rules to pick a style. newChapterTitle first decides
 * whether each volume numbers from 1, then finds the last numbered chapter in scope and hands its
 * title to nextChapterTitle, which keeps that title's own numerals.
 */
#include "book/numbering.h"

#include <algorithm>

#include "book/import_split.h"
#include "common/utf8.h"

namespace qn::book {

namespace {

// A digit's index in this string is its value, so find() gives the value and indexing gives the
// character.
constexpr std::u32string_view kDigits = U"零一二三四五六七八九";

bool isSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000'; }

// The number of a title that opens with 第<numeral>章/卷 (after blanks): its
// numeral's text and whether it is written in Arabic digits.
struct TitleNumber {
  std::u32string numeral;
  bool arabic = false;
  char32_t unit = U'章';
};

std::optional<TitleNumber> titleNumber(std::string_view title) {
  const std::u32string s = utf8::decodeAll(title);
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (i >= s.size() || s[i] != U'第') return std::nullopt;
  ++i;
  while (i < s.size() && isSpace(s[i])) ++i;
  const size_t from = i;
  bool arabic = true;
  // Blanks may stand between 第 and the numeral and before the unit: "第 12 章" yields the numeral
  // "12".
  while (i < s.size() && !isSpace(s[i]) && s[i] != U'章' && s[i] != U'卷') {
    const char32_t c = s[i];
    const bool digit = (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９');
    if (!digit) arabic = false;
    ++i;
  }
  const size_t to = i;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (to == from || i >= s.size() || (s[i] != U'章' && s[i] != U'卷')) return std::nullopt;
  TitleNumber n{s.substr(from, to - from), arabic, s[i]};
  if (arabic) {
    for (char32_t& c : n.numeral) {
      if (c >= U'０' && c <= U'９') c = U'0' + (c - U'０');
    }
    return n;
  }
  // A numeral that is not all digits must read as Chinese, so "第X章" with a letter for X is no
  // number.
  if (!parseChineseNumeral(utf8::encodeAll(n.numeral))) return std::nullopt;
  return n;
}

// x < 10,000; `head`: it opens the whole number (十二, not 一十二; after 万
// the ten keeps its 一: 一万零一十).
std::string below10k(int64_t x, bool head) {
  static constexpr std::pair<std::u32string_view, int64_t> kUnits[] = {
      {U"千", 1000}, {U"百", 100}, {U"十", 10}, {U"", 1}};
  std::u32string out;
  bool zero = false;
  for (const auto& [unit, value] : kUnits) {
    // Example with x = 1005 and head false: 千 gives 一千, 百 and 十 are zero and set `zero`, and 5
    // then writes 零五, giving 一千零五. With x = 12 and head true, the 一 before 十 is dropped, giving
    // 十二.
    const int64_t d = (x / value) % 10;
    if (d == 0) {
      if (!out.empty()) zero = true;
      continue;
    }
    if (zero) out += U'零';
    zero = false;
    if (!(d == 1 && value == 10 && out.empty() && head)) out += kDigits[static_cast<size_t>(d)];
    out += unit;
  }
  return utf8::encodeAll(out);
}

}  // namespace

std::optional<int64_t> parseChineseNumeral(std::string_view text) {
  const std::u32string s = utf8::decodeAll(text);
  if (s.empty()) return std::nullopt;
  int64_t total = 0, section = 0;
  std::optional<int64_t> digit;
  for (char32_t c : s) {
    if (c == U'〇') c = U'零';
    if (c == U'两') c = U'二';
    // A second digit in a row replaces the first rather than adding to it. In 二百二十二, 二 then 百
    // makes section 200, 二十 adds 20, and the last 二 is added at the end, giving 222.
    if (const size_t d = kDigits.find(c); d != std::u32string_view::npos) {
      digit = static_cast<int64_t>(d);
    } else if (c == U'十' || c == U'百' || c == U'千') {
      const int64_t unit = c == U'十' ? 10 : c == U'百' ? 100 : 1000;
      section += digit.value_or(1) * unit;
      digit.reset();
    } else if (c == U'万') {
      total += (section + digit.value_or(0)) * 10000;
      section = 0;
      digit.reset();
    } else {
      return std::nullopt;
    }
    // Checked after every character, so the sums stay far below int64 overflow however long the
    // text.
    if (total > 99'999'999 || section > 99'999'999) return std::nullopt;
  }
  return total + section + digit.value_or(0);
}

std::string chineseNumeral(int64_t n) {
  // Values outside the range fall back to Arabic digits, so 0 comes back as "0".
  if (n <= 0 || n > 99'999'999) return std::to_string(n);
  if (n < 10000) return below10k(n, true);
  const int64_t low = n % 10000;
  std::string out = below10k(n / 10000, true) + "万";
  if (low == 0) return out;
  // A low part under 1000 needs 零 after 万: 10001 gives 一万零一 and 10010 gives 一万零一十.
  if (low < 1000) out += "零";
  return out + below10k(low, false);
}

NumberStyle numberStyleOf(const std::vector<std::string>& titles) {
  size_t chinese = 0, arabic = 0;
  for (const auto& t : titles) {
    // A heading by the import's rules only: 第五章节课 is a word.
    if (matchHeading(t).kind == HeadingKind::None) continue;
    // 章 and 卷 numbers both count toward the style.
    if (const auto n = titleNumber(t)) ++(n->arabic ? arabic : chinese);
  }
  if (chinese == 0 && arabic == 0) return NumberStyle::None;
  return chinese > arabic ? NumberStyle::Chinese : NumberStyle::Arabic;
}

std::string numbered(int64_t n, NumberStyle style, std::string_view unit) {
  const std::string number = style == NumberStyle::Chinese ? chineseNumeral(n) : std::to_string(n);
  return "第" + number + std::string(unit);
}

std::string nextChapterTitle(std::string_view lastTitle, int64_t nextSeq, NumberStyle style) {
  if (const auto n = titleNumber(lastTitle)) {
    if (n->arabic) {
      const std::string digits = utf8::encodeAll(n->numeral);
      // Nine digits at most keeps stoll and the +1 within range.
      if (digits.size() <= 9) return numbered(std::stoll(digits) + 1, NumberStyle::Arabic, "章");
    } else if (const auto value = parseChineseNumeral(utf8::encodeAll(n->numeral)); value && *value > 0) {
      return numbered(*value + 1, NumberStyle::Chinese, "章");
    }
  }
  return numbered(nextSeq, style, "章");
}

std::optional<int64_t> chapterNumberOf(std::string_view title) {
  if (matchHeading(title).kind == HeadingKind::None) return std::nullopt;
  const auto n = titleNumber(title);
  if (!n || n->unit != U'章') return std::nullopt;
  const std::string numeral = utf8::encodeAll(n->numeral);
  if (!n->arabic) return parseChineseNumeral(numeral);
  if (numeral.size() > 9) return std::nullopt;
  return std::stoll(numeral);
}

std::string newChapterTitle(const std::vector<TitledChapter>& chapters, std::string_view volumeId) {
  if (chapters.empty()) return numbered(1, NumberStyle::Arabic, "章");
  std::vector<std::string> titles;
  titles.reserve(chapters.size());
  for (const auto& c : chapters) titles.push_back(c.title);
  const NumberStyle style = numberStyleOf(titles);
  // An author whose titles carry no number names each chapter: a number of
  // ours would only have to be deleted.
  if (style == NumberStyle::None) return "";

  // Numbering starts again in each volume when a volume after the first
  // numbered one opens with chapter 1.
  bool restarts = false;
  std::vector<std::string_view> seen;
  for (const auto& c : chapters) {
    const auto n = chapterNumberOf(c.title);
    // Only the first numbered chapter of each volume is looked at. Chapters in no volume share the
    // empty id.
    if (!n || std::find(seen.begin(), seen.end(), c.volumeId) != seen.end()) continue;
    // A later volume opening with 1 marks numbering as restarting per volume.
    if (!seen.empty() && *n == 1) restarts = true;
    seen.push_back(c.volumeId);
  }
  const TitledChapter* last = nullptr;
  for (const auto& c : chapters) {
    // When numbering restarts, only the target volume's chapters are searched for the last number.
    if (restarts && c.volumeId != volumeId) continue;
    if (chapterNumberOf(c.title)) last = &c;
  }
  if (!last) return numbered(1, style, "章");
  // The sequence 1 is used only when the last title's number cannot be read again, as with a
  // Chinese numeral of value 0.
  return nextChapterTitle(last->title, 1, style);
}

}  // namespace qn::book
