// Splitting an imported book into volumes and chapters by its headings.
//
// A heading is a line of its own (at most 50 characters once trimmed) that
// starts with one of the forms authors use:
//   volume  — 第X卷 / 第X部, X in Chinese or Arabic numerals (full-width too);
//   chapter — 第X章 / 第X回 / 第X节 / 第X话, "Chapter N" in any letter case,
//             and the named parts 序章 序幕 序言 前言 楔子 引子 番外 尾声 终章 后记
//             (前言 is also the name the text before the first heading gets, so an
//             exported book reads back with the same chapter);
// followed by the end of the line, a separator or a title. A line whose title
// holds a full stop ("。") is a sentence, not a heading. A volume heading may
// carry a chapter heading on the same line ("第一卷 第一章 风起"). A line the
// source document styles as a heading (Word, EPUB) counts as a chapter
// heading when no form matches.
//
// The plan refers to the source by line numbers: a chapter's body is the
// lines [from, to), its heading the line before `from` (none for the text
// before the first heading, which becomes the prologue chapter "前言" so that
// nothing is lost). Blank lines around a body are left out of its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "book/import_source.h"

namespace qn::book {

enum class HeadingKind { None, Volume, Chapter };

struct HeadingMatch {
  HeadingKind kind = HeadingKind::None;
  std::string title;         // the heading line, trimmed
  std::string chapterTitle;  // a chapter heading on a volume's line, else ""
};

HeadingMatch matchHeading(std::string_view line);

inline constexpr const char* kPrologueTitle = "前言";

struct PlanVolume {
  std::string title;
};

struct PlanChapter {
  std::string title;
  int64_t volume = -1;  // index into the volumes, -1 for none
  size_t from = 0;      // body lines [from, to)
  size_t to = 0;
  bool prologue = false;
};

struct ImportPlan {
  std::vector<PlanVolume> volumes;
  std::vector<PlanChapter> chapters;
};

ImportPlan splitBook(const std::vector<SourceLine>& lines);

// The text of lines [from, to), joined with line feeds, without the blank
// lines at either end and without trailing white space on each line.
std::string bodyText(const std::vector<SourceLine>& lines, size_t from, size_t to);

}  // namespace qn::book
