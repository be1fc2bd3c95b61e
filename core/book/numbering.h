// A book's own way of numbering its chapters and volumes: 第一章 (Chinese
// numerals), 第1章 (Arabic numerals) or no number in its titles. Read from
// the titles and used wherever the program writes a number of its own: the
// heading an export gives a title that carries none, and the default title
// of a new chapter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn::book {

enum class NumberStyle { Chinese, Arabic, None };

// The style most of the numbered titles use; None when no title carries a
// 第…章 / 第…卷 number. A tie goes to Arabic, the program's own default.
NumberStyle numberStyleOf(const std::vector<std::string>& titles);

// n (1 … 99,999,999) in Chinese numerals as titles write them: 十二,
// 一百零五, 二百二十二, 一万零一.
std::string chineseNumeral(int64_t n);

// The value of a Chinese numeral (〇 and 两 too), or nullopt when the text
// is not one.
std::optional<int64_t> parseChineseNumeral(std::string_view text);

// "第十二<unit>" or "第12<unit>" (Arabic also for NumberStyle::None).
std::string numbered(int64_t n, NumberStyle style, std::string_view unit);

// The default title of a chapter added after `lastTitle` as chapter
// `nextSeq`: the last title's number plus one in its own numerals, else
// `nextSeq` in the book's style.
std::string nextChapterTitle(std::string_view lastTitle, int64_t nextSeq, NumberStyle style);

// The number of a chapter heading (第十二章 …, 第12章 …) by the import's
// heading rules; nothing for a title without one (楔子, 番外, 第三卷).
std::optional<int64_t> chapterNumberOf(std::string_view title);

// A chapter of the book as the numbering sees it.
struct TitledChapter {
  std::string title;
  std::string volumeId;  // empty for a chapter in no volume
};

// The default title of a chapter added at the end of the book (`chapters`
// in seq_no order) in the volume `volumeId` (empty for none):
// - the number after the last numbered chapter's, in its numerals: after
//   第二百二十一章 comes 第二百二十二章, after 第221章 第222章, whatever
//   unnumbered titles (番外, 后记) follow it;
// - in a book that numbers each volume from 1, the number after the last
//   one of that volume, and chapter 1 in a volume without any;
// - "" in a book whose titles carry no number (the author names chapters);
// - 第1章 in a book without chapters.
std::string newChapterTitle(const std::vector<TitledChapter>& chapters, std::string_view volumeId);

}  // namespace qn::book
