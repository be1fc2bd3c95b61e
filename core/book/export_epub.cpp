// EPUB 3 writer. The package, in this order:
//
//   mimetype                  "application/epub+zip", first and stored
//   META-INF/container.xml    names OEBPS/content.opf
//   OEBPS/content.opf         package document: identifier, title, creator,
//                             language zh-CN, modified time; manifest; spine
//   OEBPS/nav.xhtml           navigation document: volumes as groups
//                             headed by a link to their page, their
//                             chapters beneath, chapters in no volume at
//                             the top level
//   OEBPS/style.css           Chinese typesetting: 2em first-line indent
//   OEBPS/title.xhtml         title page (book title, author)
//   OEBPS/text/vNNNN.xhtml    a volume's heading page (h1), before the
//                             first of its chapters
//   OEBPS/text/cNNNN.xhtml    one XHTML document per chapter (h2), in order
//
// Text goes through xmlText (escaped, characters XML forbids removed), so
// every document is well-formed XML.
#include <ctime>

#include "book/export.h"
#include "common/ids.h"

namespace qn::book {

namespace {

// The container file only points readers at the package document; its full-path must stay equal to
// the name of the "OEBPS/content.opf" part that exportEpub adds.
constexpr const char* kContainer =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    "\n"
    R"(<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
    R"(<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>)"
    R"(</container>)";

// Headings and the title page set text-indent back to 0, so the 2em first-line indent reaches only
// the body paragraphs of chapters.
constexpr const char* kStyleSheet =
    "body { margin: 0 5%; line-height: 1.8; }\n"
    "h1, h2 { font-weight: bold; text-align: center; margin: 2em 0 1.5em; text-indent: 0; }\n"
    "p { text-indent: 2em; margin: 0 0 0.3em; text-align: justify; }\n"
    ".title-page { text-align: center; margin-top: 30%; }\n"
    ".title-page p { text-indent: 0; }\n";

// Only the title goes through xmlText here; cssHref and body are inserted as given, so callers
// pass a body they have already escaped. Pages under text/ link "../style.css", and pages beside
// the style sheet link "style.css".
std::string xhtmlDocument(const std::string& title, const std::string& cssHref, const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         "\n<!DOCTYPE html>\n"
         R"(<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="zh-CN" lang="zh-CN">)"
         "<head><meta charset=\"UTF-8\"/><title>" +
         xmlText(title) + "</title><link rel=\"stylesheet\" type=\"text/css\" href=\"" + cssHref +
         "\"/></head>\n<body>" + body + "</body></html>\n";
}

// text/c0001.xhtml … (more digits past 9,999 chapters).
std::string numberedFile(char kind, size_t i) {
  // i counts from zero but file numbers count from one, padded to four digits: i = 0 gives "0001",
  // and i = 12344 gives "12345" with no padding.
  std::string n = std::to_string(i + 1);
  if (n.size() < 4) n.insert(0, 4 - n.size(), '0');
  return std::string("text/") + kind + n + ".xhtml";
}
std::string chapterFile(size_t i) { return numberedFile('c', i); }

// The volume page of each chapter that opens a volume's run, by chapter
// index ("" for the others). Runs are numbered in order: v0001, v0002, …
std::vector<std::string> volumeFiles(const std::vector<ExportChapter>& chapters) {
  // The counter moves only at a run's start, so a volume whose chapters are split by other
  // chapters gets one page per run, for example v0001 and then v0002.
  std::vector<std::string> files(chapters.size());
  size_t runs = 0;
  for (size_t i = 0; i < chapters.size(); ++i) {
    if (startsVolume(chapters, i)) files[i] = numberedFile('v', runs++);
  }
  return files;
}

// Milliseconds are cut to whole seconds and written as UTC; 1500 ms gives "1970-01-01T00:00:01Z".
// The 32-byte buffer holds the 20 characters with room to spare.
std::string isoTime(int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Each chapter is read once. A chapter with no volume id becomes a top-level entry. Otherwise the
// group's link is volumes[i] of the run's first chapter, the page that volumeFiles gave that
// index.
std::string navDocument(const std::string& bookTitle, const std::vector<ExportChapter>& chapters,
                        const ExportOptions& opts) {
  std::string list;
  // The style is worked out over all exported chapters. navDocument and exportEpub both derive it
  // the same way, so the contents list and the pages show the same headings.
  const NumberStyle style = numberStyleOf(chapters);
  const std::vector<std::string> volumes = volumeFiles(chapters);
  size_t i = 0;
  while (i < chapters.size()) {
    const std::string& volumeId = chapters[i].volumeId;
    if (volumeId.empty()) {
      list += "<li><a href=\"" + chapterFile(i) + "\">" + xmlText(chapterHeading(chapters[i], opts.heading, style)) +
              "</a></li>\n";
      ++i;
      continue;
    }
    // A run of chapters of one volume becomes one group.
    list += "<li><a href=\"" + volumes[i] + "\">" + xmlText(volumeHeading(chapters[i], opts.heading, style)) + "</a><ol>\n";
    // The inner loop stops at the first chapter of another volume, so a volume that resumes later
    // opens a second group.
    while (i < chapters.size() && chapters[i].volumeId == volumeId) {
      list += "<li><a href=\"" + chapterFile(i) + "\">" + xmlText(chapterHeading(chapters[i], opts.heading, style)) +
              "</a></li>\n";
      ++i;
    }
    list += "</ol></li>\n";
  }
  return xhtmlDocument(bookTitle, "style.css",
                       "<nav epub:type=\"toc\" id=\"toc\"><h1>目录</h1><ol>\n" + list + "</ol></nav>");
}

std::string packageDocument(const std::string& bookTitle, const std::vector<ExportChapter>& chapters,
                            const ExportOptions& opts) {
  // An empty identifier gets a fresh UUID, so two exports of the same untitled book will not share
  // one.
  const std::string identifier = opts.identifier.empty() ? newUuid() : opts.identifier;
  std::string out =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      "\n"
      R"(<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="bookid" xml:lang="zh-CN">)"
      "\n"
      R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">)"
      "<dc:identifier id=\"bookid\">urn:uuid:" +
      xmlText(identifier) + "</dc:identifier><dc:title>" + xmlText(bookTitle) + "</dc:title>";
  if (!opts.author.empty()) out += "<dc:creator>" + xmlText(opts.author) + "</dc:creator>";
  // A modified time of zero or less falls back to the current time.
  out += "<dc:language>zh-CN</dc:language><meta property=\"dcterms:modified\">" +
         isoTime(opts.modifiedMs > 0 ? opts.modifiedMs : nowMs()) + "</meta></metadata>\n<manifest>\n";
  out += R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)"
         "\n"
         R"(<item id="css" href="style.css" media-type="text/css"/>)"
         "\n"
         R"(<item id="title" href="title.xhtml" media-type="application/xhtml+xml"/>)"
         "\n";
  // The manifest and spine grow in the same loop, so each volume page's itemref comes just before
  // its first chapter's. The title page is placed ahead of them all.
  const std::vector<std::string> volumes = volumeFiles(chapters);
  std::string spine;
  for (size_t i = 0; i < chapters.size(); ++i) {
    if (!volumes[i].empty()) {
      // The 11 is 5 characters for "text/" plus 6 for ".xhtml".
      const std::string id = volumes[i].substr(5, volumes[i].size() - 11);  // "text/v0001.xhtml" → "v0001"
      out += "<item id=\"" + id + "\" href=\"" + volumes[i] + "\" media-type=\"application/xhtml+xml\"/>\n";
      spine += "<itemref idref=\"" + id + "\"/>\n";
    }
    // Chapter ids are c1, c2, … without padding. They cannot clash with the v-prefixed volume ids
    // or with nav, css and title.
    out += "<item id=\"c" + std::to_string(i + 1) + "\" href=\"" + chapterFile(i) +
           "\" media-type=\"application/xhtml+xml\"/>\n";
    spine += "<itemref idref=\"c" + std::to_string(i + 1) + "\"/>\n";
  }
  out += "</manifest>\n<spine>\n<itemref idref=\"title\"/>\n" + spine;
  out += "</spine>\n</package>\n";
  return out;
}

}  // namespace

Result<std::string> exportEpub(const std::string& bookTitle, const std::vector<ExportChapter>& chapters,
                               const ExportOptions& opts) {
  std::vector<ZipPart> parts;
  // The reserve covers the six fixed parts and one part per chapter. Volume pages can go past it,
  // which only costs a reallocation.
  parts.reserve(chapters.size() + 6);
  // The true flag stores the mimetype entry uncompressed, as the first entry of an EPUB must be.
  parts.push_back({"mimetype", kEpubMime, true});
  parts.push_back({"META-INF/container.xml", kContainer});
  parts.push_back({"OEBPS/content.opf", packageDocument(bookTitle, chapters, opts)});
  parts.push_back({"OEBPS/nav.xhtml", navDocument(bookTitle, chapters, opts)});
  parts.push_back({"OEBPS/style.css", kStyleSheet});
  std::string titleBody = "<section class=\"title-page\" epub:type=\"titlepage\"><h1>" + xmlText(bookTitle) + "</h1>";
  if (!opts.author.empty()) titleBody += "<p>" + xmlText(opts.author) + "</p>";
  titleBody += "</section>";
  parts.push_back({"OEBPS/title.xhtml", xhtmlDocument(bookTitle, "style.css", titleBody)});
  const NumberStyle style = numberStyleOf(chapters);
  // This recomputes the same volume file names as packageDocument and navDocument. All three must
  // derive them alike, or the manifest and contents list would name parts that do not exist.
  const std::vector<std::string> volumes = volumeFiles(chapters);
  for (size_t i = 0; i < chapters.size(); ++i) {
    if (!volumes[i].empty()) {
      // A volume page uses one heading string for both its document title and its h1.
      const std::string vh = volumeHeading(chapters[i], opts.heading, style);
      parts.push_back({"OEBPS/" + volumes[i],
                       xhtmlDocument(vh, "../style.css", "<section epub:type=\"part\"><h1>" + xmlText(vh) + "</h1></section>")});
    }
    const std::string heading = chapterHeading(chapters[i], opts.heading, style);
    std::string body = "<section epub:type=\"chapter\"><h2>" + xmlText(heading) + "</h2>\n";
    // Blank pieces have already been dropped by bodyParagraphs. Each piece that remains becomes
    // one escaped paragraph.
    for (const auto& p : bodyParagraphs(chapters[i].content)) body += "<p>" + xmlText(p) + "</p>\n";
    body += "</section>";
    parts.push_back({"OEBPS/" + chapterFile(i), xhtmlDocument(heading, "../style.css", body)});
  }
  // Any failure from the zip writer comes back with the Chinese EPUB-failure prefix in front of
  // libzip's message.
  return zipPackage(parts, "生成 EPUB 电子书失败: ");
}

}  // namespace qn::book
