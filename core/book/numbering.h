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

}  // namespace qn::book
