// Book export: one plain-text file or one Word document (.docx) of a book,
// all chapters or only the finalised ones.
//
// Plain text: the book title, an empty line, then each chapter as
// "第<seq_no>章 <title>", an empty line and its text, chapters separated by
// two empty lines, and a final line feed. UTF-8 without byte-order mark.
//
// Word: an Office Open XML word-processing package (zip, deflate), A4 with
// the usual margins; the book title in the Title style (centred, 黑体), each
// chapter heading in Heading 1 (黑体), and one body paragraph (宋体, line
// spacing one and a half) per non-blank piece of the chapter text, split at
// every run of line breaks and trimmed. Text is escaped for XML and stripped
// of the characters XML 1.0 forbids (control characters, lone surrogates,
// U+FFFE/U+FFFF), so every word processor opens the file.
//
// Chinese typesetting: Word body paragraphs use the paragraph style
// "Body Text", which carries the two-character first-line indent; the EPUB
// style sheet indents every body paragraph by 2em.
//
// EPUB 3: see export_epub.cpp for the package layout.
//
// Headings: by default "第<seq_no>章 <title>"; for books whose titles
// already carry their number the title alone (HeadingMode::Title).
//
// The file name offered for download is the book title cleaned of path
// characters, line breaks and quotes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qn::book {

struct ExportChapter {
  int64_t seqNo = 0;
  std::string title = {};
  std::string content = {};
  std::string volumeTitle = {};  // empty for a chapter in no volume
  std::string volumeId = {};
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

// "第<seq_no>章 <title>" — the number prefix is always added — or the
// title alone in HeadingMode::Title (the prefixed form when it is blank).
std::string chapterHeading(const ExportChapter& c, HeadingMode mode = HeadingMode::Number);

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
