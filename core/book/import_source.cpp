#include "book/import_source.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

// What one package has produced so far, held to the limits that keep a few
// kilobytes of zip from unpacking into gigabytes: the bytes taken out of it
// (every read counted, the same entry as often as it is read) and the lines
// and bytes of text made from them. Past any limit the import is refused as
// too large; the walks stop early once it is.
class Budget {
 public:
  // The sum of the entries read; an entry's size is declared by the zip and
  // checked before it is inflated. A read costs at least kReadCost, so that
  // a spine listing one small file a million times is refused as well.
  static constexpr size_t kMaxUnpacked = 2 * kImportMaxBytes;
  static constexpr size_t kReadCost = 4096;

  bool unpack(size_t bytes) {
    unpacked_ += std::max(bytes, kReadCost);
    if (unpacked_ > kMaxUnpacked) over_ = true;
    return !over_;
  }
  bool line(size_t bytes) {
    ++lines_;
    text_ += bytes;
    if (lines_ > kImportMaxLines || text_ > kImportMaxBytes) over_ = true;
    return !over_;
  }
  // Room left for the text of one paragraph being gathered.
  size_t textRoom() const { return text_ >= kImportMaxBytes ? 0 : kImportMaxBytes - text_; }
  bool over() const { return over_; }

 private:
  size_t unpacked_ = 0;
  size_t text_ = 0;
  size_t lines_ = 0;
  bool over_ = false;
};

class ZipReader {
 public:
  static std::unique_ptr<ZipReader> open(std::string_view bytes, Budget& budget) {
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
    return std::unique_ptr<ZipReader>(new ZipReader(z, budget));
  }
  ~ZipReader() { zip_discard(z_); }
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool has(const std::string& name) const { return zip_name_locate(z_, name.c_str(), 0) >= 0; }
  Budget& budget() const { return budget_; }

  // The entry's bytes; nothing when it is missing or unreadable, and the
  // size message when the package has unpacked too much already.
  Result<std::optional<std::string>> read(const std::string& name) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(z_, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::optional<std::string>();
    if (st.size > Budget::kMaxUnpacked || !budget_.unpack(static_cast<size_t>(st.size))) return err(kTooLarge);
    zip_file_t* f = zip_fopen(z_, name.c_str(), 0);
    if (f == nullptr) return std::optional<std::string>();
    std::string out(static_cast<size_t>(st.size), '\0');
    const zip_int64_t n = zip_fread(f, out.data(), st.size);
    zip_fclose(f);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return std::optional<std::string>();
    return std::optional<std::string>(std::move(out));
  }

 private:
  ZipReader(zip_t* z, Budget& budget) : z_(z), budget_(budget) {}
  zip_t* z_;
  Budget& budget_;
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

// Visits the nodes below `root` in document order without recursion, so that
// the depth of a part's nesting costs no stack: `enter(node)` says whether to
// go into the node's children, and `leave(node)` follows the children of
// every node entered.
template <class Enter, class Leave>
void walkTree(pugi::xml_node root, Enter&& enter, Leave&& leave) {
  pugi::xml_node n = root.first_child();
  while (n) {
    if (enter(n)) {
      if (pugi::xml_node first = n.first_child()) {
        n = first;
        continue;
      }
      leave(n);
    }
    while (!n.next_sibling()) {
      n = n.parent();
      if (!n || n == root) return;
      leave(n);
    }
    n = n.next_sibling();
  }
}

// Every element with the local name, in document order.
std::vector<pugi::xml_node> collectNamed(pugi::xml_node root, std::string_view local) {
  std::vector<pugi::xml_node> out;
  walkTree(
      root,
      [&](pugi::xml_node c) {
        if (c.type() != pugi::node_element) return false;
        if (localName(c.name()) == local) out.push_back(c);
        return true;
      },
      [](pugi::xml_node) {});
  return out;
}

// The most memory a part's tree may take. The parser keeps names and texts
// in the part's own bytes; what it adds is a node for every element and run
// of text and a record for every attribute. Counted from the markup before
// parsing (each "<" not closing an element, each ">" followed by text, each
// "="), which can only overstate them. A Word document of a long book takes
// about a kilobyte a paragraph.
constexpr size_t kMaxTreeBytes = 512u << 20;
constexpr size_t kNodeBytes = 64;       // pugixml's element and text nodes
constexpr size_t kAttributeBytes = 40;  // and its attributes, on 64-bit

size_t treeBytesBound(std::string_view xml) {
  size_t nodes = 2;  // the document, and text before the first tag
  size_t attributes = 0;
  const size_t n = xml.size();
  for (size_t i = 0; i < n; ++i) {
    switch (xml[i]) {
      case '<': nodes += i + 1 < n && xml[i + 1] != '/'; break;
      case '>': nodes += i + 1 < n && xml[i + 1] != '<'; break;
      case '=': ++attributes; break;
      default: break;
    }
  }
  return nodes * kNodeBytes + attributes * kAttributeBytes;
}

enum class Parsed { Ok, Invalid, TooLarge };

// Parses the part in place: `text` must outlive `doc`.
Parsed parseXml(pugi::xml_document& doc, std::string& text) {
  if (treeBytesBound(text) > kMaxTreeBytes) return Parsed::TooLarge;
  const auto r = doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (r.status == pugi::status_out_of_memory) return Parsed::TooLarge;
  return r ? Parsed::Ok : Parsed::Invalid;
}

// Lines of one paragraph text (a <w:br/> inside a paragraph breaks the line).
// The XML parser checks neither UTF-8 nor control characters: both are
// repaired here. Stops once the budget is spent.
void pushLines(std::vector<SourceLine>& out, Budget& budget, std::string_view raw, bool heading) {
  if (budget.over()) return;
  const std::string clean = normalise(utf8::sanitize(raw));
  const std::string_view text = clean;
  size_t pos = 0;
  while (true) {
    const size_t br = text.find('\n', pos);
    SourceLine l;
    l.text = std::string(text.substr(pos, br == std::string_view::npos ? std::string_view::npos : br - pos));
    l.heading = heading && !js::isBlank(l.text);
    if (!budget.line(l.text.size())) return;
    out.push_back(std::move(l));
    if (br == std::string_view::npos) break;
    pos = br + 1;
  }
}

std::string docTitle(const ZipReader& zip, const std::string& corePart) {
  auto core = zip.read(corePart);
  if (!core.ok() || !*core) return "";
  pugi::xml_document doc;
  if (parseXml(doc, **core) != Parsed::Ok) return "";
  const auto titles = collectNamed(doc, "title");
  return titles.empty() ? "" : js::trim(normalise(utf8::sanitize(titles.front().text().get())));
}

// ---- Word ----

constexpr const char* kBadDocx = "Word 文档已损坏，无法读取：";

// Style ids of heading paragraphs (named "heading N", or carrying an outline
// level: Chinese Word names its heading styles by number ids) and of the
// title style ("Title", the book's own name, not a chapter).
struct DocxStyles {
  std::set<std::string> headings;
  std::set<std::string> titles;
};

DocxStyles docxStyles(const ZipReader& zip) {
  DocxStyles out;
  auto styles = zip.read("word/styles.xml");
  if (!styles.ok() || !*styles) return out;
  pugi::xml_document doc;
  if (parseXml(doc, **styles) != Parsed::Ok) return out;
  for (pugi::xml_node s : collectNamed(doc, "style")) {
    const std::string id = attrNamed(s, "styleId").value();
    if (id.empty()) continue;
    const std::string name = js::asciiLower(attrNamed(childNamed(s, "name"), "val").value());
    const bool outline = childNamed(childNamed(s, "pPr"), "outlineLvl");
    if (name == "title") {
      out.titles.insert(id);
    } else if (startsWith(name, "heading") || outline) {
      out.headings.insert(id);
    }
  }
  return out;
}

// The text of a paragraph, at most `room` bytes of it.
std::string paragraphText(pugi::xml_node p, size_t room) {
  std::string out;
  walkTree(
      p,
      [&](pugi::xml_node c) {
        if (c.type() != pugi::node_element || out.size() > room) return false;
        const std::string_view ln = localName(c.name());
        if (ln == "t") {
          out += c.text().get();
        } else if (ln == "tab") {
          out += '\t';
        } else if (ln == "br" || ln == "cr") {
          out += '\n';
        } else if (ln == "delText" || ln == "instrText" || ln == "txbxContent" || ln == "pPr" ||
                   ln == "rPr" || ln == "footnoteReference") {
        } else {
          return true;
        }
        return false;
      },
      [](pugi::xml_node) {});
  return out;
}

// The paragraphs of the body, tables and content controls included. The
// first paragraph in the title style names the book (`title`) and is no
// line of the text; later ones are plain lines.
void bodyParagraphs(pugi::xml_node body, const DocxStyles& styles, std::vector<SourceLine>& out, std::string& title,
                    Budget& budget) {
  bool titleSeen = false;
  walkTree(
      body,
      [&](pugi::xml_node c) {
        if (c.type() != pugi::node_element || budget.over()) return false;
        const std::string_view ln = localName(c.name());
        if (ln == "sectPr") return false;
        if (ln != "p") return true;
        pugi::xml_node pPr = childNamed(c, "pPr");
        const std::string style = attrNamed(childNamed(pPr, "pStyle"), "val").value();
        if (styles.titles.count(style) > 0) {
          const std::string text = js::trim(normalise(utf8::sanitize(paragraphText(c, budget.textRoom()))));
          if (!titleSeen && !text.empty() && text.find('\n') == std::string::npos) {
            titleSeen = true;
            title = text;
            return false;
          }
          pushLines(out, budget, text, false);
          return false;
        }
        const bool heading = static_cast<bool>(childNamed(pPr, "outlineLvl")) || styles.headings.count(style) > 0;
        pushLines(out, budget, paragraphText(c, budget.textRoom()), heading);
        return false;
      },
      [](pugi::xml_node) {});
}

Result<ImportSource> readDocx(const ZipReader& zip) {
  QN_ASSIGN_OR_RETURN(auto xml, zip.read("word/document.xml"));
  if (!xml) return err(std::string(kBadDocx) + "缺少正文（word/document.xml）");
  pugi::xml_document doc;
  const Parsed parsed = parseXml(doc, *xml);
  if (parsed == Parsed::TooLarge) return err(kTooLarge);
  if (parsed != Parsed::Ok) return err(std::string(kBadDocx) + "正文不是有效的 XML");
  pugi::xml_node body = childNamed(doc.document_element(), "body");
  if (!body) return err(std::string(kBadDocx) + "正文不是有效的 Word 文档");
  ImportSource src;
  src.format = "docx";
  std::string titleParagraph;
  bodyParagraphs(body, docxStyles(zip), src.lines, titleParagraph, zip.budget());
  // The title the reader sees on the first page over the one in the file's
  // properties (often a template's or empty).
  src.title = titleParagraph.empty() ? docTitle(zip, "docProps/core.xml") : titleParagraph;
  if (zip.budget().over()) return err(kTooLarge);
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

bool isHeadingElement(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }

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

// Entities XML does not define stay as the parser found them; the common one
// is a space.
std::string replaceNbsp(std::string_view text) {
  static constexpr std::string_view kNbsp = "&nbsp;";
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t at; (at = text.find(kNbsp, pos)) != std::string_view::npos; pos = at + kNbsp.size()) {
    out.append(text.substr(pos, at - pos));
    out += ' ';
  }
  out.append(text.substr(pos));
  return out;
}

struct XhtmlWalker {
  std::vector<SourceLine>& out;
  Budget& budget;
  std::string line = {};
  int headingDepth = 0;
  bool lineHeading = false;

  void flush() {
    const std::string text = replaceNbsp(js::trim(line));
    if (!js::isBlank(text)) pushLines(out, budget, text, lineHeading);
    line.clear();
    lineHeading = false;
  }

  bool enter(pugi::xml_node c) {
    if (budget.over()) return false;
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      appendCollapsed(line, c.value());
      if (headingDepth > 0 && !js::isBlank(c.value())) lineHeading = true;
      return false;
    }
    if (c.type() != pugi::node_element) return false;
    const std::string ln = js::asciiLower(localName(c.name()));
    if (ln == "script" || ln == "style" || ln == "head") return false;
    // A title page, cover or table of contents repeats what the book's
    // metadata and headings already say.
    std::string_view type;
    for (pugi::xml_attribute a : c.attributes()) {
      const std::string_view n = a.name();
      if (n.size() > 5 && n.substr(n.size() - 5) == ":type") type = a.value();
    }
    if (type.find("titlepage") != std::string_view::npos || type.find("cover") != std::string_view::npos ||
        type.find("toc") != std::string_view::npos) {
      return false;
    }
    if (ln == "br") {
      flush();
      return false;
    }
    if (isBlockElement(ln)) flush();
    if (isHeadingElement(ln)) ++headingDepth;
    return true;
  }

  void leave(pugi::xml_node c) {
    const std::string ln = js::asciiLower(localName(c.name()));
    if (isHeadingElement(ln)) --headingDepth;
    if (isBlockElement(ln)) flush();
  }

  void walk(pugi::xml_node root) {
    walkTree(root, [this](pugi::xml_node c) { return enter(c); }, [this](pugi::xml_node c) { leave(c); });
  }
};

Result<ImportSource> readEpub(const ZipReader& zip) {
  QN_ASSIGN_OR_RETURN(auto container, zip.read("META-INF/container.xml"));
  if (!container) return err(std::string(kBadEpub) + "缺少 META-INF/container.xml");
  pugi::xml_document cdoc;
  const Parsed cparsed = parseXml(cdoc, *container);
  if (cparsed == Parsed::TooLarge) return err(kTooLarge);
  if (cparsed != Parsed::Ok) return err(std::string(kBadEpub) + "container.xml 不是有效的 XML");
  const std::vector<pugi::xml_node> rootfiles = collectNamed(cdoc, "rootfile");
  if (rootfiles.empty()) return err(std::string(kBadEpub) + "container.xml 没有指明内容文件");
  const std::string opfPath = resolveHref("", rootfiles.front().attribute("full-path").value());
  QN_ASSIGN_OR_RETURN(auto opf, zip.read(opfPath));
  if (!opf) return err(std::string(kBadEpub) + "找不到内容文件 " + opfPath);
  pugi::xml_document pdoc;
  const Parsed pparsed = parseXml(pdoc, *opf);
  if (pparsed == Parsed::TooLarge) return err(kTooLarge);
  if (pparsed != Parsed::Ok) return err(std::string(kBadEpub) + "内容文件不是有效的 XML");
  const pugi::xml_node package = pdoc.document_element();
  const std::string dir = opfPath.find('/') == std::string::npos ? "" : opfPath.substr(0, opfPath.rfind('/') + 1);

  ImportSource src;
  src.format = "epub";
  if (pugi::xml_node md = childNamed(package, "metadata")) {
    src.title = js::trim(normalise(utf8::sanitize(childNamed(md, "title").text().get())));
  }
  std::map<std::string, std::string> manifest;  // id → path; a repeated id names its last item
  for (pugi::xml_node item : childNamed(package, "manifest").children()) {
    if (localName(item.name()) != "item") continue;
    manifest[item.attribute("id").value()] = resolveHref(dir, item.attribute("href").value());
  }
  pugi::xml_node spine = childNamed(package, "spine");
  if (!spine) return err(std::string(kBadEpub) + "内容文件没有阅读顺序（spine）");
  for (pugi::xml_node ref : spine.children()) {
    if (localName(ref.name()) != "itemref") continue;
    if (std::string_view(ref.attribute("linear").value()) == "no") continue;
    const std::string idref = ref.attribute("idref").value();
    const auto it = manifest.find(idref);
    const std::string path = it == manifest.end() ? std::string() : it->second;
    std::optional<std::string> xhtml;
    if (!path.empty()) {
      QN_ASSIGN_OR_RETURN(xhtml, zip.read(path));
    }
    if (!xhtml) return err(std::string(kBadEpub) + "找不到章节文件 " + (path.empty() ? idref : path));
    pugi::xml_document hdoc;
    const Parsed hparsed = parseXml(hdoc, *xhtml);
    if (hparsed == Parsed::TooLarge) return err(kTooLarge);
    if (hparsed != Parsed::Ok) return err(std::string(kBadEpub) + path + " 不是有效的 XHTML");
    pugi::xml_node body = childNamed(hdoc.document_element(), "body");
    XhtmlWalker w{src.lines, zip.budget()};
    w.walk(body ? body : hdoc.document_element());
    w.flush();
    if (zip.budget().over()) return err(kTooLarge);
  }
  return src;
}

Result<ImportSource> readZip(std::string_view bytes) {
  Budget budget;
  auto zip = ZipReader::open(bytes, budget);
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
  if (utf8::firstInvalid(bytes) == std::string_view::npos) return TextEncoding::Utf8;
  return TextEncoding::Gb18030;
}

Result<std::string> decodeText(std::string_view bytes, TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom: {
      const size_t skip = startsWith(bytes, "\xEF\xBB\xBF") ? 3 : 0;
      const size_t bad = utf8::firstInvalid(bytes.substr(skip));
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

void takeTitleLines(ImportSource& src) {
  auto nextWithText = [&](size_t i) {
    while (i < src.lines.size() && js::isBlank(src.lines[i].text)) ++i;
    return i;
  };
  const size_t first = nextWithText(0);
  if (first >= src.lines.size()) return;
  const std::string line = js::trim(src.lines[first].text);
  static const std::string kOpen = "《", kClose = "》";
  if (line.size() <= kOpen.size() + kClose.size() || !startsWith(line, kOpen) ||
      line.compare(line.size() - kClose.size(), kClose.size(), kClose) != 0) {
    return;
  }
  const std::string inner = js::trim(line.substr(kOpen.size(), line.size() - kOpen.size() - kClose.size()));
  // 《甲》与《乙》 is a sentence about two books, not a title line.
  if (inner.empty() || inner.find(kOpen) != std::string::npos || inner.find(kClose) != std::string::npos) return;
  src.title = inner;
  src.lines[first].text.clear();
  src.lines[first].heading = false;
  const size_t second = nextWithText(first + 1);
  if (second >= src.lines.size()) return;
  const std::string next = js::trim(src.lines[second].text);
  for (const std::string prefix : {"作者：", "作者:"}) {
    if (startsWith(next, prefix)) src.author = js::trim(next.substr(prefix.size()));
  }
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
      const size_t utf8Bad = utf8::firstInvalid(bytes);
      const IconvResult gb = gb18030ToUtf8(bytes);
      if (utf8Bad > gb.badOffset) {
        enc = TextEncoding::Utf8;
        text = decodeText(bytes, enc);
      }
    }
    if (!text.ok()) return text.takeError();
    if (static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) >= kImportMaxLines) return err(kTooLarge);
    src.value().format = "txt";
    src.value().encoding = encodingName(enc);
    src.value().lines = splitLines(*text);
  }
  if (!src.ok()) return src;
  takeTitleLines(*src);
  bool anyText = false;
  for (const auto& l : src->lines) anyText = anyText || !js::isBlank(l.text);
  if (!anyText) return err(kNoText);
  return src;
}

}  // namespace qn::book
