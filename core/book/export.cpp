/*
 * Writes a book's chapters out as plain text or as a Word package, and builds file names for the
 * export. Both formats share the heading rules. numberStyleOf picks one numbering style from all
 * chapter and volume titles, and startsVolume marks where a new volume begins. chapterHeading and
 * volumeHeading keep a title that already reads as a heading, or else prefix a generated number.
 * For .docx, documentXml renders escaped paragraphs, and zipPackage packs them with fixed package
 * parts into an in-memory zip whose bytes are returned.
 */
#include "book/export.h"

#include <zip.h>

#include <algorithm>
#include <memory>

#include "book/import_split.h"
#include "common/jstext.h"
#include "common/utf8.h"

namespace qn::book {

namespace {

// Keeps a character XML 1.0 allows in content.
bool xmlAllowed(char32_t cp) {
  // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0 permits.
  if (cp == 0x9 || cp == 0xA || cp == 0xD) return true;
  if (cp < 0x20) return false;
  // Surrogate code points and the noncharacters U+FFFE and U+FFFF cannot appear in XML content;
  // anything above U+10FFFF is not a code point.
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  return cp <= 0x10FFFF;
}

// ---- package parts (fixed text) ----

constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(</Types>)";

// Package relationships to the main document and the core properties part, the same two parts
// kContentTypes overrides.
constexpr const char* kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
    R"(</Relationships>)";

// The main document's only relationship, to styles.xml. The style ids documentXml uses (Title,
// BodyText, Heading1, Heading2) must all exist in kStyles.
constexpr const char* kDocumentRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// Body text in 宋体 (小四, 12 pt) with a first-line indent of two characters
// (firstLineChars, in hundredths of a character; firstLine, 24 pt, for
// readers without character units), headings in 黑体.
constexpr const char* kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr>)"
    R"(<w:rFonts w:ascii="宋体" w:hAnsi="宋体" w:eastAsia="宋体" w:cs="宋体"/>)"
    R"(<w:sz w:val="24"/><w:szCs w:val="24"/><w:lang w:val="en-US" w:eastAsia="zh-CN"/>)"
    R"(</w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/>)"
    R"(<w:rPr><w:rFonts w:ascii="宋体" w:hAnsi="宋体" w:eastAsia="宋体" w:cs="宋体"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/>)"
    R"(<w:next w:val="Normal"/><w:qFormat/><w:pPr><w:jc w:val="center"/><w:spacing w:before="240" w:after="480"/></w:pPr>)"
    R"(<w:rPr><w:rFonts w:ascii="黑体" w:hAnsi="黑体" w:eastAsia="黑体" w:cs="黑体"/><w:b/><w:sz w:val="44"/><w:szCs w:val="44"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="BodyText"><w:name w:val="Body Text"/><w:basedOn w:val="Normal"/><w:qFormat/>)"
    R"(<w:pPr><w:spacing w:line="360" w:lineRule="auto"/><w:ind w:firstLineChars="200" w:firstLine="480"/><w:jc w:val="both"/></w:pPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/>)"
    R"(<w:next w:val="Normal"/><w:qFormat/><w:pPr><w:keepNext/><w:spacing w:before="480" w:after="240"/><w:outlineLvl w:val="0"/></w:pPr>)"
    R"(<w:rPr><w:rFonts w:ascii="黑体" w:hAnsi="黑体" w:eastAsia="黑体" w:cs="黑体"/><w:b/><w:sz w:val="32"/><w:szCs w:val="32"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="Normal"/>)"
    R"(<w:next w:val="Normal"/><w:qFormat/><w:pPr><w:keepNext/><w:spacing w:before="360" w:after="240"/><w:outlineLvl w:val="1"/></w:pPr>)"
    R"(<w:rPr><w:rFonts w:ascii="黑体" w:hAnsi="黑体" w:eastAsia="黑体" w:cs="黑体"/><w:b/><w:sz w:val="28"/><w:szCs w:val="28"/></w:rPr></w:style>)"
    R"(</w:styles>)";

// documentXml appends paragraphs after this head and closes with kDocumentTail; the head alone is
// not well-formed.
constexpr const char* kDocumentHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";

// A4 (11906 × 16838 twentieths of a point), margins 2.54 cm / 3.17 cm.
constexpr const char* kDocumentTail =
    R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
    R"(<w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0"/>)"
    R"(</w:sectPr></w:body></w:document>)";

// The title goes through xmlText, so markup characters or invalid bytes in it cannot break the
// part.
std::string coreProperties(const std::string& title) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
         R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
         R"(xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>)" +
         xmlText(title) + "</dc:title></cp:coreProperties>";
}

// xml:space="preserve" keeps leading and trailing spaces in the run; the style must be one of the
// ids defined in kStyles.
void styledParagraph(std::string& out, const char* style, const std::string& text) {
  out += R"(<w:p><w:pPr><w:pStyle w:val=")";
  out += style;
  out += R"("/></w:pPr><w:r><w:t xml:space="preserve">)";
  out += xmlText(text);
  out += "</w:t></w:r></w:p>";
}

// Repeats the BodyText line spacing directly on the paragraph; the text is escaped the same way as
// headings.
void bodyParagraph(std::string& out, const std::string& text) {
  out += R"(<w:p><w:pPr><w:pStyle w:val="BodyText"/><w:spacing w:line="360" w:lineRule="auto"/></w:pPr><w:r><w:t xml:space="preserve">)";
  out += xmlText(text);
  out += "</w:t></w:r></w:p>";
}

std::string documentXml(const std::string& bookTitle, const std::vector<ExportChapter>& chapters,
                        const ExportOptions& opts) {
  std::string out = kDocumentHead;
  styledParagraph(out, "Title", bookTitle);
  // Volumes take the first heading level when there are any.
  bool anyVolume = false;
  // A single chapter in a volume demotes every chapter heading to Heading2, including chapters
  // outside any volume.
  for (const auto& c : chapters) anyVolume = anyVolume || !c.volumeId.empty();
  const char* chapterStyle = anyVolume ? "Heading2" : "Heading1";
  // One numbering style for the whole book, so generated chapter and volume numbers match each
  // other.
  const NumberStyle style = numberStyleOf(chapters);
  for (size_t i = 0; i < chapters.size(); ++i) {
    const auto& c = chapters[i];
    // A volume heading precedes the first chapter of each run of consecutive chapters sharing a
    // volume id.
    if (startsVolume(chapters, i)) styledParagraph(out, "Heading1", volumeHeading(c, opts.heading, style));
    styledParagraph(out, chapterStyle, chapterHeading(c, opts.heading, style));
    // Each nonblank line of the chapter becomes its own trimmed paragraph; blank lines vanish.
    for (const auto& p : bodyParagraphs(c.content)) bodyParagraph(out, p);
  }
  out += kDocumentTail;
  return out;
}

// Deleters for unique_ptr. An archive still open when an early return leaves is discarded rather
// than written, and the buffer source's reference is released.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};


}  // namespace

// A title counts as numbered only when matchHeading classes it as a chapter heading.
bool titleCarriesNumber(std::string_view title) { return matchHeading(title).kind == HeadingKind::Chapter; }

std::string chapterHeading(const ExportChapter& c, HeadingMode mode, NumberStyle style) {
  // A nonblank title stands alone, trimmed, in Title mode or when it already carries a number.
  // Otherwise the generated number, a space and the title as stored (untrimmed, possibly blank)
  // are joined.
  if (!js::isBlank(c.title) && (mode == HeadingMode::Title || titleCarriesNumber(c.title))) return js::trim(c.title);
  return numbered(c.seqNo, style, "章") + " " + c.title;
}

std::string volumeHeading(const ExportChapter& c, HeadingMode mode, NumberStyle style) {
  // Chapters outside any volume get no volume heading.
  if (c.volumeId.empty()) return "";
  const std::string title = js::trim(c.volumeTitle);
  // The trimmed volume title stands alone in Title mode or when matchHeading reads it as a volume
  // heading. An empty title gives just the number, with no trailing space.
  if (!title.empty() && (mode == HeadingMode::Title || matchHeading(title).kind == HeadingKind::Volume)) return title;
  const std::string number = numbered(c.volumeSeqNo, style, "卷");
  return title.empty() ? number : number + " " + title;
}

NumberStyle numberStyleOf(const std::vector<ExportChapter>& chapters) {
  std::vector<std::string> titles;
  titles.reserve(chapters.size());
  // A volume title is added once, at its volume's first chapter, so a long volume is not weighed
  // once per chapter.
  for (size_t i = 0; i < chapters.size(); ++i) {
    titles.push_back(chapters[i].title);
    if (startsVolume(chapters, i)) titles.push_back(chapters[i].volumeTitle);
  }
  return numberStyleOf(titles);
}

bool startsVolume(const std::vector<ExportChapter>& chapters, size_t i) {
  // Compares only with the previous chapter, so a volume id that returns after other chapters
  // starts a new heading.
  return !chapters[i].volumeId.empty() && (i == 0 || chapters[i - 1].volumeId != chapters[i].volumeId);
}

std::string exportPlainText(const std::string& bookTitle, const std::vector<ExportChapter>& chapters,
                            const ExportOptions& opts) {
  // The title line reads back as the book's title: one line, trimmed.
  std::string line = bookTitle;
  // Line breaks become spaces before trimming, so a multi-line title still fits on the single
  // bracketed first line.
  std::replace_if(line.begin(), line.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
  std::string out = "《" + js::trim(line) + "》\n\n";
  const NumberStyle style = numberStyleOf(chapters);
  for (size_t i = 0; i < chapters.size(); ++i) {
    // Chapters are separated by two blank lines, and each chapter's content is written exactly as
    // stored.
    if (i > 0) out += "\n\n\n";
    if (startsVolume(chapters, i)) out += volumeHeading(chapters[i], opts.heading, style) + "\n\n\n";
    out += chapterHeading(chapters[i], opts.heading, style) + "\n\n" + chapters[i].content;
  }
  out += "\n";
  return out;
}

std::string xmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    // decodeAt advances i past one code point; start..i is its original byte span, copied
    // unchanged when no escaping is needed.
    const char32_t cp = utf8::decodeAt(s, i);
    // A U+FFFD that was not written as such marks invalid input: dropped.
    if (cp == utf8::kReplacement && s.substr(start, i - start) != "\xEF\xBF\xBD") continue;
    // Disallowed characters, such as most control characters, are dropped silently rather than
    // replaced.
    if (!xmlAllowed(cp)) continue;
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Quotes are escaped too, so the same text is fit for attribute values; apostrophes pass
      // through.
      case '"': out += "&quot;"; break;
      default: out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::vector<std::string> bodyParagraphs(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The `<=` lets an empty text enter once and come back with no paragraphs.
  while (pos <= text.size()) {
    const size_t br = text.find_first_of("\r\n", pos);
    const std::string_view piece = text.substr(pos, br == std::string_view::npos ? std::string_view::npos : br - pos);
    const std::string_view trimmed = js::trimView(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
    if (br == std::string_view::npos) break;
    // Runs of \r and \n are skipped together, so CRLF endings and blank lines produce no empty
    // pieces.
    pos = text.find_first_not_of("\r\n", br);
    if (pos == std::string_view::npos) break;
  }
  return out;
}

std::string cleanFileName(std::string_view title, std::string_view extension) {
  std::string kept;
  size_t i = 0;
  while (i < title.size()) {
    const size_t start = i;
    const char32_t cp = utf8::decodeAt(title, i);
    // C0 and C1 controls, DEL and the Unicode line and paragraph separators are removed outright.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) continue;
    if (cp == utf8::kReplacement && title.substr(start, i - start) != "\xEF\xBF\xBD") continue;
    switch (cp) {
      // Path separators and characters that common file systems refuse in names are dropped, not
      // replaced.
      case '/': case '\\': case ':': case '*': case '?': case '"': case '\'':
      case '<': case '>': case '|': case '`':
        continue;
      default:
        kept.append(title.substr(start, i - start));
    }
  }
  std::string name(js::trimView(kept));
  while (!name.empty() && name.front() == '.') name.erase(0, 1);  // no hidden or "../" names
  // Capped at 80 UTF-16 code units after trimming; the cut is not trimmed again, so the name may
  // end in a space.
  if (js::utf16Length(name) > 80) name = js::utf16Prefix(name, 80);
  // A name left blank falls back to the fixed default, and the extension is always appended after
  // a dot.
  if (js::isBlank(name)) name = "导出";
  return name + "." + std::string(extension);
}

Result<std::string> zipPackage(const std::vector<ZipPart>& parts, const std::string& failurePrefix) {
  auto zipError = [&](zip_error_t* e) { return failurePrefix + zip_error_strerror(e); };
  zip_error_t error;
  zip_error_init(&error);
  // An empty in-memory buffer source receives the archive that zip_close writes.
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) return err(zipError(&error));
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!archive) return err(zipError(&error));
  zip_source_keep(buffer.get());  // the archive takes a reference; we read the bytes after closing

  // Every part stays alive (in `parts`) until the archive is written out.
  for (const auto& part : parts) {
    // The final 0 tells libzip not to free part.data, which `parts` owns until zip_close has
    // written it.
    zip_source_t* src = zip_source_buffer(archive.get(), part.data.data(), part.data.size(), 0);
    if (src == nullptr) return err(zipError(zip_get_error(archive.get())));
    const zip_int64_t index = zip_file_add(archive.get(), part.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // When zip_file_add fails, the archive has not taken the source, so it must be freed here.
      zip_source_free(src);
      return err(zipError(zip_get_error(archive.get())));
    }
    // Parts marked stored are kept uncompressed; all others are deflated at the default level.
    zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                             part.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  // zip_close writes every added part into the buffer. On failure the unique_ptr still discards
  // the archive.
  if (zip_close(archive.get()) != 0) return err(zipError(zip_get_error(archive.get())));
  archive.release();  // closed: nothing left to discard

  zip_stat_t st;
  zip_stat_init(&st);
  // After closing, the buffer source holds the finished archive: stat gives its size and open
  // readies it for reading.
  if (zip_source_stat(buffer.get(), &st) != 0 || zip_source_open(buffer.get()) != 0) {
    return err(zipError(zip_source_error(buffer.get())));
  }
  std::string bytes(static_cast<size_t>(st.size), '\0');
  const zip_int64_t n = zip_source_read(buffer.get(), bytes.data(), st.size);
  zip_source_close(buffer.get());
  // A short read counts as an error, so only a complete archive is returned.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return err(zipError(zip_source_error(buffer.get())));
  return bytes;
}

Result<std::string> exportDocx(const std::string& bookTitle, const std::vector<ExportChapter>& chapters,
                               const ExportOptions& opts) {
  // Six parts: content types, the two relationship parts, core properties with the book title,
  // styles, and the document built from the chapters. Any failure message starts with the given
  // prefix.
  return zipPackage({{"[Content_Types].xml", kContentTypes},
                     {"_rels/.rels", kRootRels},
                     {"docProps/core.xml", coreProperties(bookTitle)},
                     {"word/_rels/document.xml.rels", kDocumentRels},
                     {"word/styles.xml", kStyles},
                     {"word/document.xml", documentXml(bookTitle, chapters, opts)}},
                    "生成 Word 文档失败: ");
}

}  // namespace qn::book
