// Reading a book file an author brings in: plain text in one of the
// encodings Chinese novel files come in, a Word document (.docx) or an EPUB
// e-book, turned into lines of UTF-8 text in reading order.
//
// Plain text: a byte-order mark names UTF-8, UTF-16 LE or UTF-16 BE; without
// one, text with NULs is UTF-16 of the byte order under which nearly all of
// it reads as plain characters, and otherwise the
// bytes are UTF-8 when they are well-formed UTF-8, else GB18030 (the
// superset of GBK and GB2312) when they decode as such. The caller may name
// the encoding instead; an encoding that does not fit the bytes fails with
// the byte offset of the first bad byte. Line breaks of any platform become
// line feeds.
//
// Packages are read within bounds a hostile file cannot talk its way around:
// the entries taken out of a package count against one sum (a spine may list
// one file many times), each XML part is refused before parsing when its tree
// would outgrow a fixed size, and every tree is walked without recursion (a
// part may nest elements a million deep).
//
// Word: the paragraphs of word/document.xml in document order (tables
// included), one line each; paragraphs in a heading style are marked as
// headings. EPUB: META-INF/container.xml names the package document, whose
// spine lists the XHTML documents in reading order; each block element of a
// body becomes a line, h1–h6 marked as headings.
//
// Every failure is a message for the author; nothing here touches the
// database.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qn::book {

// Files larger than this are refused before anything is read.
inline constexpr size_t kImportMaxBytes = 200u << 20;

// What one import may produce, whatever its packaging: a Word document or an
// EPUB whose entries unpack to more text than kImportMaxBytes, or any file
// that reads as more lines than kImportMaxLines, is refused like a file over
// the size limit. The longest serials run to some twenty million characters,
// about a million and a half lines with a paragraph a line and blank lines
// between; four million leaves room for books of short lines and stays below
// the size (2^22) at which the list of lines would double once more.
inline constexpr size_t kImportMaxLines = 4'000'000;

enum class TextEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Gb18030 };

// "utf-8", "utf-8-bom", "utf-16le", "utf-16be", "gb18030" (the names the page
// sends back); "gbk" and "gb2312" are read as GB18030.
std::string encodingName(TextEncoding e);
std::string encodingLabel(TextEncoding e);  // as shown to the author
Result<TextEncoding> parseEncoding(std::string_view name);

// The encoding the bytes most likely use (never fails; the decode does).
TextEncoding detectEncoding(std::string_view bytes);

// The text as UTF-8 with line feeds only and no byte-order mark, or
// "文件编码错误：第 N 字节处不是有效的 <label> 文本…".
Result<std::string> decodeText(std::string_view bytes, TextEncoding e);

struct SourceLine {
  std::string text;
  bool heading = false;  // styled as a heading in the source document
};

struct ImportSource {
  std::string format;  // "txt", "docx" or "epub"
  std::string encoding;  // encodingName() for text, "" otherwise
  std::string title;     // the book's title as the file gives it, may be empty
  std::string author;    // from a "作者：…" line under a 《title》 line, may be empty
  std::vector<SourceLine> lines;
};

// A book file often opens with its title page in plain lines: 《<title>》 as
// the first line with text and "作者：<name>" as the next. The title line
// names the book (and leaves the text: it would otherwise open a prologue
// holding only the book's name); the author line is read and stays in the
// text (there is nowhere else to keep it).
void takeTitleLines(ImportSource& src);

// Reads a file's bytes. `encoding` empty means detect. `fileName` only
// serves as a hint (a .docx or .epub that is not a zip is refused as such).
Result<ImportSource> readImportSource(std::string_view bytes, std::string_view fileName,
                                      std::string_view encoding);

// Splits UTF-8 text at line feeds into lines.
std::vector<SourceLine> splitLines(std::string_view text);

}  // namespace qn::book
