#include "book/import_source.h"

#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <pugixml.hpp>

#include "book/gb18030.h"
#include "common/jstext.h"
#include "common/utf8.h"

namespace qn::book {

namespace {

constexpr const char* kEmptyFile = "文件是空的，没有可导入的内容";
constexpr const char* kNoText = "文件里没有文字，没有可导入的内容";
constexpr const char* kTooLarge = "文件超过 200 MB，无法导入";
constexpr const char* kNotText = "这不是文本文件，无法导入（可导入 TXT、Word（.docx）和 EPUB）";
constexpr const char* kZipNotBook = "这个压缩包不是 Word 文档（.docx）或 EPUB 电子书，无法导入";

std::string encodingError(size_t offset, TextEncoding e) {
  return "文件编码错误：字节偏移 " + std::to_string(offset) + " 处不是有效的 " + encodingLabel(e) +
         " 文本，请换一种编码再试";
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Offset of the first byte that is not part of well-formed UTF-8, or npos.
size_t firstInvalidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // ASCII runs dominate in markup and are skipped eight bytes at a time.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    const size_t start = i;
    const char32_t cp = utf8::decodeAt(s, i);
    if (cp == utf8::kReplacement && s.substr(start, 3) != "\xEF\xBF\xBD") return start;
  }
  return std::string_view::npos;
}

// UTF-16 (after the mark) to UTF-8; a lone surrogate or an odd final byte is
// an error at its offset (counted from the start of the file).
IconvResult utf16ToUtf8(std::string_view s, bool bigEndian, size_t base) {
  IconvResult r;
  r.text.reserve(s.size() * 3 / 2);
  auto unit = [&](size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(s[i]);
    const auto b = static_cast<unsigned char>(s[i + 1]);
    return static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  };
  size_t i = 0;
  while (i + 1 < s.size()) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= s.size()) break;
      const char16_t v = unit(i + 2);
      if (v < 0xDC00 || v > 0xDFFF) {
        r.badOffset = base + i;
        return r;
      }
      utf8::append(r.text, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
      i += 4;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      r.badOffset = base + i;
      return r;
    } else {
      utf8::append(r.text, u);
      i += 2;
    }
  }
  if (i < s.size()) r.badOffset = base + i;
  return r;
}

// Binary data: a NUL byte, or more than one control character in a hundred
// among the first 64 KiB (text files hold tabs and line breaks only).
bool looksBinary(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return true;
  const std::string_view head = s.substr(0, 64 << 10);
  size_t controls = 0;
  for (const char ch : head) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B) ++controls;
  }
  return controls * 100 > head.size();
}

// Line feeds only, no byte-order mark, no control characters but tabs.
std::string normalise(std::string_view text) {
  if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c >= 0x20 || c == '\n' || c == '\t') {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---- zip packages ----

class ZipReader {
 public:
  static std::unique_ptr<ZipReader> open(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (src == nullptr) return nullptr;
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (z == nullptr) {
      zip_source_free(src);
      return nullptr;
    }
    return std::unique_ptr<ZipReader>(new ZipReader(z));
  }
  ~ZipReader() { zip_discard(z_); }

  bool has(const std::string& name) const { return zip_name_locate(z_, name.c_str(), 0) >= 0; }

  // The entry's bytes; nothing when it is missing, unreadable or over the cap.
  std::optional<std::string> read(const std::string& name) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(z_, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
    if (st.size > kImportMaxBytes * 2) return std::nullopt;
    zip_file_t* f = zip_fopen(z_, name.c_str(), 0);
    if (f == nullptr) return std::nullopt;
    std::string out(static_cast<size_t>(st.size), '\0');
    const zip_int64_t n = zip_fread(f, out.data(), st.size);
    zip_fclose(f);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return std::nullopt;
    return out;
  }

 private:
  explicit ZipReader(zip_t* z) : z_(z) {}
  zip_t* z_;
};

std::string_view localName(const char* name) {
  std::string_view n(name);
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node childNamed(pugi::xml_node n, std::string_view local) {
  for (pugi::xml_node c : n.children()) {
    if (c.type() == pugi::node_element && localName(c.name()) == local) return c;
  }
  return {};
}

pugi::xml_attribute attrNamed(pugi::xml_node n, std::string_view local) {
  for (pugi::xml_attribute a : n.attributes()) {
    if (localName(a.name()) == local) return a;
  }
  return {};
}

// Every element with the local name, in document order.
void collectNamed(pugi::xml_node n, std::string_view local, std::vector<pugi::xml_node>& out) {
  for (pugi::xml_node c : n.children()) {
    if (c.type() != pugi::node_element) continue;
    if (localName(c.name()) == local) out.push_back(c);
    collectNamed(c, local, out);
  }
}

bool parseXml(pugi::xml_document& doc, const std::string& text) {
  return static_cast<bool>(doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8));
}

// Lines of one paragraph text (a <w:br/> inside a paragraph breaks the line).
// The XML parser checks neither UTF-8 nor control characters: both are
// repaired here.
void pushLines(std::vector<SourceLine>& out, std::string_view raw, bool heading) {
  const std::string clean = normalise(utf8::sanitize(raw));
  const std::string_view text = clean;
  size_t pos = 0;
  while (true) {
    const size_t br = text.find('\n', pos);
    SourceLine l;
    l.text = std::string(text.substr(pos, br == std::string_view::npos ? std::string_view::npos : br - pos));
    l.heading = heading && !js::isBlank(l.text);
    out.push_back(std::move(l));
    if (br == std::string_view::npos) break;
    pos = br + 1;
  }
}

std::string docTitle(const ZipReader& zip, const std::string& corePart) {
  const auto core = zip.read(corePart);
  if (!core) return "";
  pugi::xml_document doc;
  if (!parseXml(doc, *core)) return "";
  std::vector<pugi::xml_node> titles;
  collectNamed(doc, "title", titles);
  return titles.empty() ? "" : js::trim(normalise(utf8::sanitize(titles.front().text().get())));
}

// ---- Word ----

constexpr const char* kBadDocx = "Word 文档已损坏，无法读取：";

// Style ids of heading paragraphs: named "heading N" or "Title", or carrying an
// outline level (Chinese Word names its heading styles by number ids).
std::vector<std::string> headingStyles(const ZipReader& zip) {
  std::vector<std::string> ids;
  const auto styles = zip.read("word/styles.xml");
  if (!styles) return ids;
  pugi::xml_document doc;
  if (!parseXml(doc, *styles)) return ids;
  std::vector<pugi::xml_node> all;
  collectNamed(doc, "style", all);
  for (pugi::xml_node s : all) {
    const std::string id = attrNamed(s, "styleId").value();
    const std::string name = js::asciiLower(attrNamed(childNamed(s, "name"), "val").value());
    const bool outline = childNamed(childNamed(s, "pPr"), "outlineLvl");
    if (startsWith(name, "heading") || name == "title" || outline) ids.push_back(id);
  }
  return ids;
}

void paragraphText(pugi::xml_node n, std::string& out) {
  for (pugi::xml_node c : n.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view ln = localName(c.name());
    if (ln == "t") {
      out += c.text().get();
    } else if (ln == "tab") {
      out += '\t';
    } else if (ln == "br" || ln == "cr") {
      out += '\n';
    } else if (ln == "delText" || ln == "instrText" || ln == "txbxContent" || ln == "pPr" ||
               ln == "rPr" || ln == "footnoteReference") {
      continue;
    } else {
      paragraphText(c, out);
    }
  }
}

void bodyParagraphs(pugi::xml_node n, const std::vector<std::string>& headings,
                    std::vector<SourceLine>& out) {
  for (pugi::xml_node c : n.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view ln = localName(c.name());
    if (ln == "p") {
      pugi::xml_node pPr = childNamed(c, "pPr");
      const std::string style = attrNamed(childNamed(pPr, "pStyle"), "val").value();
      bool heading = static_cast<bool>(childNamed(pPr, "outlineLvl"));
      for (const auto& h : headings) heading = heading || (!style.empty() && style == h);
      std::string text;
      paragraphText(c, text);
      pushLines(out, text, heading);
    } else if (ln != "sectPr") {
      bodyParagraphs(c, headings, out);  // tables, content controls
    }
  }
}

Result<ImportSource> readDocx(const ZipReader& zip) {
  const auto xml = zip.read("word/document.xml");
  if (!xml) return err(std::string(kBadDocx) + "缺少正文（word/document.xml）");
  pugi::xml_document doc;
  if (!parseXml(doc, *xml)) return err(std::string(kBadDocx) + "正文不是有效的 XML");
  pugi::xml_node body = childNamed(doc.document_element(), "body");
  if (!body) return err(std::string(kBadDocx) + "正文不是有效的 Word 文档");
  ImportSource src;
  src.format = "docx";
  src.title = docTitle(zip, "docProps/core.xml");
  bodyParagraphs(body, headingStyles(zip), src.lines);
  return src;
}

// ---- EPUB ----

constexpr const char* kBadEpub = "EPUB 电子书已损坏，无法读取：";

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A path inside the package: `href` relative to the folder `dir` ("" or
// ending in "/"), "." and ".." resolved, no fragment.
std::string resolveHref(const std::string& dir, std::string_view href) {
  href = href.substr(0, href.find('#'));
  std::vector<std::string> parts;
  const std::string joined = dir + percentDecode(href);
  size_t pos = 0;
  while (pos <= joined.size()) {
    const size_t slash = joined.find('/', pos);
    const std::string part = joined.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

bool isBlockElement(std::string_view n) {
  static const char* const kBlocks[] = {"p",  "div", "h1", "h2", "h3", "h4", "h5",      "h6",
                                        "li", "tr",  "dt", "dd", "pre", "blockquote", "section",
                                        "article", "header", "footer", "figcaption", "table", "ul", "ol"};
  for (const char* b : kBlocks) {
    if (n == b) return true;
  }
  return false;
}

// Collapses markup white space the way a browser shows it.
void appendCollapsed(std::string& line, std::string_view text) {
  for (const char ch : text) {
    if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += ch;
    }
  }
}

struct XhtmlWalker {
  std::vector<SourceLine>& out;
  std::string line = {};
  int headingDepth = 0;
  bool lineHeading = false;

  void flush() {
    std::string text = js::trim(line);
    // Entities XML does not define stay as written; the common one is a space.
    for (size_t p; (p = text.find("&nbsp;")) != std::string::npos;) text.replace(p, 6, " ");
    if (!js::isBlank(text)) pushLines(out, text, lineHeading);
    line.clear();
    lineHeading = false;
  }

  void walk(pugi::xml_node n) {
    for (pugi::xml_node c : n.children()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
        appendCollapsed(line, c.value());
        if (headingDepth > 0 && !js::isBlank(c.value())) lineHeading = true;
        continue;
      }
      if (c.type() != pugi::node_element) continue;
      const std::string ln = js::asciiLower(localName(c.name()));
      if (ln == "script" || ln == "style" || ln == "head") continue;
      // A title page, cover or table of contents repeats what the book's
      // metadata and headings already say.
      std::string_view type;
      for (pugi::xml_attribute a : c.attributes()) {
        const std::string_view n = a.name();
        if (n.size() > 5 && n.substr(n.size() - 5) == ":type") type = a.value();
      }
      if (type.find("titlepage") != std::string_view::npos || type.find("cover") != std::string_view::npos ||
          type.find("toc") != std::string_view::npos) {
        continue;
      }
      if (ln == "br") {
        flush();
        continue;
      }
      const bool block = isBlockElement(ln);
      const bool heading = ln.size() == 2 && ln[0] == 'h' && ln[1] >= '1' && ln[1] <= '6';
      if (block) flush();
      if (heading) ++headingDepth;
      walk(c);
      if (heading) --headingDepth;
      if (block) flush();
    }
  }
};

Result<ImportSource> readEpub(const ZipReader& zip) {
  const auto container = zip.read("META-INF/container.xml");
  if (!container) return err(std::string(kBadEpub) + "缺少 META-INF/container.xml");
  pugi::xml_document cdoc;
  if (!parseXml(cdoc, *container)) return err(std::string(kBadEpub) + "container.xml 不是有效的 XML");
  std::vector<pugi::xml_node> rootfiles;
  collectNamed(cdoc, "rootfile", rootfiles);
  if (rootfiles.empty()) return err(std::string(kBadEpub) + "container.xml 没有指明内容文件");
  const std::string opfPath = resolveHref("", rootfiles.front().attribute("full-path").value());
  const auto opf = zip.read(opfPath);
  if (!opf) return err(std::string(kBadEpub) + "找不到内容文件 " + opfPath);
  pugi::xml_document pdoc;
  if (!parseXml(pdoc, *opf)) return err(std::string(kBadEpub) + "内容文件不是有效的 XML");
  const pugi::xml_node package = pdoc.document_element();
  const std::string dir = opfPath.find('/') == std::string::npos ? "" : opfPath.substr(0, opfPath.rfind('/') + 1);

  ImportSource src;
  src.format = "epub";
  if (pugi::xml_node md = childNamed(package, "metadata")) {
    src.title = js::trim(normalise(utf8::sanitize(childNamed(md, "title").text().get())));
  }
  std::vector<std::pair<std::string, std::string>> manifest;  // id → path
  for (pugi::xml_node item : childNamed(package, "manifest").children()) {
    if (localName(item.name()) != "item") continue;
    manifest.emplace_back(item.attribute("id").value(), resolveHref(dir, item.attribute("href").value()));
  }
  pugi::xml_node spine = childNamed(package, "spine");
  if (!spine) return err(std::string(kBadEpub) + "内容文件没有阅读顺序（spine）");
  for (pugi::xml_node ref : spine.children()) {
    if (localName(ref.name()) != "itemref") continue;
    if (std::string_view(ref.attribute("linear").value()) == "no") continue;
    const std::string idref = ref.attribute("idref").value();
    std::string path;
    for (const auto& [id, p] : manifest) {
      if (id == idref) path = p;
    }
    const auto xhtml = path.empty() ? std::nullopt : zip.read(path);
    if (!xhtml) return err(std::string(kBadEpub) + "找不到章节文件 " + (path.empty() ? idref : path));
    pugi::xml_document hdoc;
    if (!parseXml(hdoc, *xhtml)) return err(std::string(kBadEpub) + path + " 不是有效的 XHTML");
    pugi::xml_node body = childNamed(hdoc.document_element(), "body");
    XhtmlWalker w{src.lines};
    w.walk(body ? body : hdoc.document_element());
    w.flush();
  }
  return src;
}

Result<ImportSource> readZip(std::string_view bytes) {
  auto zip = ZipReader::open(bytes);
  if (!zip) return err(kZipNotBook);
  if (zip->has("word/document.xml")) return readDocx(*zip);
  if (zip->has("META-INF/container.xml")) return readEpub(*zip);
  return err(kZipNotBook);
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && js::asciiLower(s.substr(s.size() - suffix.size())) == suffix;
}

}  // namespace

std::string encodingName(TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8: return "utf-8";
    case TextEncoding::Utf8Bom: return "utf-8-bom";
    case TextEncoding::Utf16Le: return "utf-16le";
    case TextEncoding::Utf16Be: return "utf-16be";
    case TextEncoding::Gb18030: return "gb18030";
  }
  return "utf-8";
}

std::string encodingLabel(TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8: return "UTF-8";
    case TextEncoding::Utf8Bom: return "UTF-8（带 BOM）";
    case TextEncoding::Utf16Le: return "UTF-16 LE";
    case TextEncoding::Utf16Be: return "UTF-16 BE";
    case TextEncoding::Gb18030: return "GB18030/GBK";
  }
  return "UTF-8";
}

Result<TextEncoding> parseEncoding(std::string_view name) {
  const std::string n = js::asciiLower(js::trimView(name));
  if (n == "utf-8" || n == "utf8") return TextEncoding::Utf8;
  if (n == "utf-8-bom") return TextEncoding::Utf8Bom;
  if (n == "utf-16le") return TextEncoding::Utf16Le;
  if (n == "utf-16be") return TextEncoding::Utf16Be;
  if (n == "gb18030" || n == "gbk" || n == "gb2312") return TextEncoding::Gb18030;
  return err("不支持的编码: " + std::string(name));
}

TextEncoding detectEncoding(std::string_view bytes) {
  if (startsWith(bytes, "\xEF\xBB\xBF")) return TextEncoding::Utf8Bom;
  if (startsWith(bytes, "\xFF\xFE")) return TextEncoding::Utf16Le;
  if (startsWith(bytes, "\xFE\xFF")) return TextEncoding::Utf16Be;
  // UTF-16 without a mark: text with NULs is read both ways; the order under
  // which nearly every unit is a plain character (ASCII, CJK, their
  // punctuation) is the one. Binary data fits neither.
  const std::string_view head = bytes.substr(0, (64 << 10) & ~size_t{1});
  if (head.find('\0') != std::string_view::npos) {
    for (const bool be : {false, true}) {
      size_t plain = 0;
      for (size_t i = 0; i + 1 < head.size(); i += 2) {
        const auto a = static_cast<unsigned char>(head[i]);
        const auto b = static_cast<unsigned char>(head[i + 1]);
        const char32_t u = be ? (a << 8 | b) : (b << 8 | a);
        plain += (u == '\t' || u == '\n' || u == '\r' || (u >= 0x20 && u < 0x7F) || (u >= 0x3000 && u < 0x3040) ||
                  (u >= 0x4E00 && u < 0xA000) || (u >= 0xFF00 && u < 0xFFF0) || (u >= 0x2000 && u < 0x2070))
                     ? 1
                     : 0;
      }
      if (head.size() >= 4 && plain * 10 >= (head.size() / 2) * 9) return be ? TextEncoding::Utf16Be : TextEncoding::Utf16Le;
    }
  }
  if (firstInvalidUtf8(bytes) == std::string_view::npos) return TextEncoding::Utf8;
  return TextEncoding::Gb18030;
}

Result<std::string> decodeText(std::string_view bytes, TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom: {
      const size_t skip = startsWith(bytes, "\xEF\xBB\xBF") ? 3 : 0;
      const size_t bad = firstInvalidUtf8(bytes.substr(skip));
      if (bad != std::string_view::npos) return err(encodingError(bad + skip, e));
      return normalise(bytes.substr(skip));
    }
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
      const bool be = e == TextEncoding::Utf16Be;
      const bool bom = startsWith(bytes, be ? "\xFE\xFF" : "\xFF\xFE");
      IconvResult r = utf16ToUtf8(bytes.substr(bom ? 2 : 0), be, bom ? 2 : 0);
      if (r.badOffset != std::string_view::npos) return err(encodingError(r.badOffset, e));
      return normalise(r.text);
    }
    case TextEncoding::Gb18030: {
      IconvResult r = gb18030ToUtf8(bytes);
      if (r.badOffset != std::string_view::npos) return err(encodingError(r.badOffset, e));
      return normalise(r.text);
    }
  }
  return err("不支持的编码");
}

std::vector<SourceLine> splitLines(std::string_view text) {
  std::vector<SourceLine> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t br = text.find('\n', pos);
    const size_t end = br == std::string_view::npos ? text.size() : br;
    out.push_back({std::string(text.substr(pos, end - pos)), false});
    if (br == std::string_view::npos) break;
    pos = br + 1;
  }
  return out;
}

Result<ImportSource> readImportSource(std::string_view bytes, std::string_view fileName,
                                      std::string_view encoding) {
  if (bytes.empty()) return err(kEmptyFile);
  if (bytes.size() > kImportMaxBytes) return err(kTooLarge);

  Result<ImportSource> src = ImportSource{};
  if (startsWith(bytes, "PK\x03\x04") || startsWith(bytes, "PK\x05\x06")) {
    src = readZip(bytes);
  } else if (endsWithNoCase(fileName, ".docx") || endsWithNoCase(fileName, ".epub")) {
    return err(endsWithNoCase(fileName, ".docx") ? std::string(kBadDocx) + "这不是一个 Word 文档（.docx）文件"
                                                  : std::string(kBadEpub) + "这不是一个 EPUB 文件");
  } else {
    TextEncoding enc = detectEncoding(bytes);
    const bool chosen = !js::isBlank(encoding);
    if (chosen) {
      QN_ASSIGN_OR_RETURN(enc, parseEncoding(encoding));
    }
    // Binary data is refused before a guess at its encoding; with an
    // encoding the author chose, a byte that does not fit it is the more
    // useful message (a UTF-16 file read as UTF-8 is full of NULs).
    const bool utf16 = enc == TextEncoding::Utf16Le || enc == TextEncoding::Utf16Be;
    if (!utf16 && !chosen && looksBinary(bytes)) return err(kNotText);
    Result<std::string> text = decodeText(bytes, enc);
    if (text.ok() && !utf16 && chosen && looksBinary(bytes)) return err(kNotText);
    if (!text.ok() && !chosen && enc == TextEncoding::Gb18030) {
      // Neither encoding fits: the error of the one that read further is the
      // more useful (a UTF-8 file with one broken byte says where it is).
      const size_t utf8Bad = firstInvalidUtf8(bytes);
      const IconvResult gb = gb18030ToUtf8(bytes);
      if (utf8Bad > gb.badOffset) {
        enc = TextEncoding::Utf8;
        text = decodeText(bytes, enc);
      }
    }
    if (!text.ok()) return err(text.error());
    src.value().format = "txt";
    src.value().encoding = encodingName(enc);
    src.value().lines = splitLines(*text);
  }
  if (!src.ok()) return src;
  bool anyText = false;
  for (const auto& l : src->lines) anyText = anyText || !js::isBlank(l.text);
  if (!anyText) return err(kNoText);
  return src;
}

}  // namespace qn::book
