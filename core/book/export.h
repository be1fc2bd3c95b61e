// Book export: one plain-text file, one Word document (.docx) or one EPUB of
// a book, all chapters or only the finalised ones, with its volumes.
//
// Plain text: "《<book title>》", an empty line, then blocks separated by two
// empty lines: a volume's heading alone as a block before the first of its
// chapters, and each chapter as its heading, an empty line and its text; a
// final line feed. UTF-8 without byte-order mark. The importer reads the
// same file back into the same volumes and chapters.
//
// Word: an Office Open XML word-processing package (zip, deflate), A4 with
// the usual margins; the book title in the Title style (centred, 黑体);
// volume headings in Heading 1 and chapter headings in Heading 2 when any
// exported chapter lies in a volume, else chapter headings in Heading 1
// (黑体); one body paragraph (宋体, line spacing one and a half) per
// non-blank piece of the chapter text, split at every run of line breaks
// and trimmed. Text is escaped for XML and stripped of the characters XML
// 1.0 forbids (control characters, lone surrogates, U+FFFE/U+FFFF), so
// every word processor opens the file.
//
// Chinese typesetting: Word body paragraphs use the paragraph style
// "Body Text", which carries the two-character first-line indent; the EPUB
// style sheet indents every body paragraph by 2em.
//
// EPUB 3: see export_epub.cpp for the package layout.
//
// Headings (HeadingMode::Number, the default): "第<seq_no>章 <title>", except
// for a title that already reads as a chapter heading (第一章 …, 第1章 …,
// Chapter 3, 楔子, 番外 …), which stands alone; volumes likewise
// "第<volume seq_no>卷 <title>" unless the title reads as a volume heading
// (第一卷 …, 卷三 …). HeadingMode::Title writes every title alone.
//
// The file name offered for download is the book title cleaned of path
// characters, line breaks and quotes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "book/numbering.h"
#include "common/result.h"

namespace qn::book {

struct ExportChapter {
  int64_t seqNo = 0;
  std::string title = {};
  std::string content = {};
  std::string volumeTitle = {};  // empty for a chapter in no volume
  std::string volumeId = {};
  int64_t volumeSeqNo = 0;
};

enum class HeadingMode { Number, Title };

struct ExportOptions {
  HeadingMode heading = HeadingMode::Number;
  std::string author;      // EPUB creator; left out when empty
  std::string identifier;  // EPUB identifier (a stable id of the book)
  int64_t modifiedMs = 0;  // EPUB last-modified time
};

// One entry of a zip package; `stored` leaves it uncompressed.
struct ZipPart {
  std::string name;
  std::string data;
  bool stored = false;
};

// The bytes of a zip holding the parts in order (deflate unless stored).
// Failures read "<failurePrefix><libzip's message>".
Result<std::string> zipPackage(const std::vector<ZipPart>& parts, const std::string& failurePrefix);

inline constexpr const char* kNothingToExport = "没有可导出的章节";
inline constexpr const char* kDocxMime =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

inline constexpr const char* kEpubMime = "application/epub+zip";

// The chapter's heading: "第<seq_no>章 <title>", or the title alone when
// it carries its own number or in HeadingMode::Title (the prefixed form
// when the title is blank).
// A number the heading adds is written in the book's own numerals (`style`).
std::string chapterHeading(const ExportChapter& c, HeadingMode mode = HeadingMode::Number,
                           NumberStyle style = NumberStyle::Arabic);

// The heading of the chapter's volume, by the same rule ("" in no volume).
std::string volumeHeading(const ExportChapter& c, HeadingMode mode = HeadingMode::Number,
                          NumberStyle style = NumberStyle::Arabic);

// The numerals the exported chapters' and volumes' own titles use.
NumberStyle numberStyleOf(const std::vector<ExportChapter>& chapters);

// Whether chapter i opens a run of its volume's chapters (its volume's
// heading goes before it).
bool startsVolume(const std::vector<ExportChapter>& chapters, size_t i);

// Whether a title already reads as a chapter heading of its own.
bool titleCarriesNumber(std::string_view title);

std::string exportPlainText(const std::string& bookTitle, const std::vector<ExportChapter>& chapters,
                            const ExportOptions& opts = {});

// The bytes of the .docx package.
Result<std::string> exportDocx(const std::string& bookTitle, const std::vector<ExportChapter>& chapters,
                               const ExportOptions& opts = {});

// The bytes of the .epub package.
Result<std::string> exportEpub(const std::string& bookTitle, const std::vector<ExportChapter>& chapters,
                               const ExportOptions& opts = {});

// Text for an XML element: &, < and > escaped (and " for attributes), the
// characters XML 1.0 forbids removed, invalid UTF-8 removed.
std::string xmlText(std::string_view s);

// The pieces of a chapter text that become Word paragraphs.
std::vector<std::string> bodyParagraphs(std::string_view text);

// A safe download name: the title without / \ : * ? " ' < > | ` and
// control characters (line breaks included), trimmed, at most 80
// characters, "导出" when nothing is left; then "." + extension.
std::string cleanFileName(std::string_view title, std::string_view extension);

}  // namespace qn::book
