#include "book/import_split.h"

#include <algorithm>

#include "common/jstext.h"
#include "common/utf8.h"

namespace qn::book {

namespace {

constexpr size_t kMaxHeadingChars = 50;

bool isNumeral(char32_t c) {
  static const std::u32string_view kChinese = U"零〇一二三四五六七八九十百千万两壹贰叁肆伍陆柒捌玖拾佰仟";
  return (c >= '0' && c <= '9') || (c >= U'０' && c <= U'９') || kChinese.find(c) != std::u32string_view::npos;
}

// What may stand between a heading's number and its title.
bool isSeparator(char32_t c) {
  static const std::u32string_view kSeps = U" \t\u3000:：·・.．、-—_－~～|｜(（【[《「";
  return kSeps.find(c) != std::u32string_view::npos;
}

// The rest of a heading after its marker is acceptable: empty, or a title
// that is not a sentence.
bool restFits(std::u32string_view rest) { return rest.find(U'。') == std::u32string_view::npos; }

// Words that continue a marker into an ordinary word: 第一回合, 第三部分,
// 第二节课, 第五章节 are text, not headings.
bool continuesWord(char32_t unit, std::u32string_view rest) {
  if (rest.empty()) return false;
  const char32_t next = rest.front();
  return (unit == U'回' && next == U'合') || (unit == U'部' && next == U'分') ||
         (unit == U'节' && next == U'课') || (unit == U'章' && next == U'节');
}

// "第" numerals unit — returns the unit and the position after it, or 0.
char32_t numberedMarker(std::u32string_view s, size_t& after) {
  if (s.empty() || s.front() != U'第') return 0;
  size_t i = 1;
  while (i < s.size() && isNumeral(s[i])) ++i;
  if (i == 1 || i >= s.size()) return 0;
  after = i + 1;
  return s[i];
}

size_t skipSeparators(std::u32string_view s, size_t i) {
  while (i < s.size() && (s[i] == U' ' || s[i] == U'\t' || s[i] == U'\u3000')) ++i;
  return i;
}

bool isChapterUnit(char32_t u) { return u == U'章' || u == U'回' || u == U'节' || u == U'節' || u == U'话'; }

bool matchChapter(std::u32string_view s) {
  size_t after = 0;
  const char32_t unit = numberedMarker(s, after);
  if (isChapterUnit(unit)) {
    const std::u32string_view rest = s.substr(after);
    return !continuesWord(unit, rest) && restFits(rest);
  }
  static const std::u32string_view kNamed[] = {U"序章", U"序幕", U"序言", U"前言", U"楔子", U"引子",
                                               U"番外", U"尾声", U"终章", U"后记"};
  for (const auto& n : kNamed) {
    if (s.substr(0, n.size()) != n) continue;
    const std::u32string_view rest = s.substr(n.size());
    if (rest.empty() || isSeparator(rest.front()) || isNumeral(rest.front()) || rest.front() == U'篇') {
      return restFits(rest);
    }
  }
  if (s == U"序") return true;
  // "Chapter 12", "CHAPTER 3: Title"
  if (s.size() > 8 && js::asciiLower(utf8::encodeAll(s.substr(0, 7))) == "chapter" && (s[7] == U' ' || s[7] == U'\u3000')) {
    size_t i = skipSeparators(s, 7);
    const size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == digits) return false;
    return (i == s.size() || isSeparator(s[i])) && restFits(s.substr(i));
  }
  return false;
}

}  // namespace

HeadingMatch matchHeading(std::string_view line) {
  HeadingMatch m;
  const std::string_view trimmed = js::trimView(line);
  if (trimmed.empty() || trimmed.size() > kMaxHeadingChars * 4) return m;
  // Every form starts with one of these; most lines of a book are not
  // headings and leave here.
  static const std::string_view kStarts[] = {"第", "卷", "序", "前", "楔", "引", "番", "尾", "终", "后", "C", "c"};
  bool candidate = false;
  for (const auto& st : kStarts) candidate = candidate || trimmed.substr(0, st.size()) == st;
  if (!candidate) return m;
  const std::u32string s = utf8::decodeAll(trimmed);
  if (s.size() > kMaxHeadingChars) return m;

  size_t after = 0;
  const char32_t unit = numberedMarker(s, after);
  bool volume = (unit == U'卷' || unit == U'部') && !continuesWord(unit, std::u32string_view(s).substr(after));
  // 卷一 / 卷十二
  if (!volume && s.size() >= 2 && s[0] == U'卷' && isNumeral(s[1])) {
    after = 1;
    while (after < s.size() && isNumeral(s[after])) ++after;
    volume = after == s.size() || isSeparator(s[after]);
  }
  if (volume && restFits(std::u32string_view(s).substr(after))) {
    m.kind = HeadingKind::Volume;
    m.title = std::string(trimmed);
    // A chapter heading may follow on the same line.
    const size_t r0 = skipSeparators(s, after);
    const std::u32string_view rest = std::u32string_view(s).substr(r0);
    for (size_t i = 0; i < rest.size(); ++i) {
      if ((i == 0 || rest[i - 1] == U' ' || rest[i - 1] == U'\u3000') && matchChapter(rest.substr(i))) {
        m.chapterTitle = utf8::encodeAll(rest.substr(i));
        m.title = js::trim(utf8::encodeAll(std::u32string_view(s).substr(0, r0 + i)));
        break;
      }
    }
    return m;
  }
  if (matchChapter(s)) {
    m.kind = HeadingKind::Chapter;
    m.title = std::string(trimmed);
  }
  return m;
}

ImportPlan splitBook(const std::vector<SourceLine>& lines) {
  ImportPlan plan;
  PlanChapter cur;
  cur.title = kPrologueTitle;
  cur.prologue = true;

  auto close = [&](size_t to) {
    cur.to = to;
    bool keep = !cur.prologue;
    for (size_t i = cur.from; i < to && !keep; ++i) keep = !js::isBlank(lines[i].text);
    if (keep) plan.chapters.push_back(cur);
  };

  for (size_t i = 0; i < lines.size(); ++i) {
    HeadingMatch m = matchHeading(lines[i].text);
    if (m.kind == HeadingKind::None && lines[i].heading) {
      const std::string t = js::trim(lines[i].text);
      if (!t.empty() && js::utf16Length(t) <= kMaxHeadingChars) m = {HeadingKind::Chapter, t, ""};
    }
    if (m.kind == HeadingKind::None) continue;
    close(i);
    cur = PlanChapter{};
    cur.from = i + 1;
    cur.volume = plan.volumes.empty() ? -1 : static_cast<int64_t>(plan.volumes.size()) - 1;
    if (m.kind == HeadingKind::Volume) {
      plan.volumes.push_back({m.title});
      cur.volume = static_cast<int64_t>(plan.volumes.size()) - 1;
      if (m.chapterTitle.empty()) {
        // Text between a volume heading and its first chapter is kept as a
        // chapter of its own when there is any.
        cur.title = m.title + " · 卷首语";
        cur.prologue = true;
      } else {
        cur.title = m.chapterTitle;
      }
    } else {
      cur.title = m.title;
    }
  }
  close(lines.size());
  return plan;
}

std::string bodyText(const std::vector<SourceLine>& lines, size_t from, size_t to) {
  to = std::min(to, lines.size());
  while (from < to && js::isBlank(lines[from].text)) ++from;
  while (to > from && js::isBlank(lines[to - 1].text)) --to;
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    std::string_view l = lines[i].text;
    // Trailing white space only; leading indentation is the author's.
    const std::string_view t = js::trimView(l);
    if (t.empty()) continue;
    out.append(l.substr(0, static_cast<size_t>(t.data() - l.data()) + t.size()));
  }
  return out;
}

}  // namespace qn::book
