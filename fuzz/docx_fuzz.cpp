// The Word writer on arbitrary text: the package always comes out, opens as
// a zip, and its document part is well-formed UTF-8 holding none of the
// characters XML 1.0 forbids, so every word processor can open it. The
// download name never carries a path or control character. The package read
// back as an import (text that looks like markup, nested or repeated, turned
// into a real document) gives lines of UTF-8 or a message, never a crash.
//
// Input: the book title up to the first line feed, then chapters separated
// by NUL bytes (title up to a line feed, the rest its text).
#include <zip.h>

#include <string>
#include <vector>

#include "book/export.h"
#include "book/import_source.h"
#include "common/jstext.h"
#include "common/utf8.h"
#include "fuzz_support.h"

namespace {

// The bytes of one member of a zip held in memory; false when unreadable.
bool readMember(const std::string& archive, const char* name, std::string& out) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (src == nullptr) return false;
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (z == nullptr) {
    zip_source_free(src);
    return false;
  }
  bool ok = false;
  zip_stat_t st;
  if (zip_stat(z, name, 0, &st) == 0) {
    if (zip_file_t* f = zip_fopen(z, name, 0)) {
      out.resize(st.size);
      ok = zip_fread(f, out.data(), st.size) == static_cast<zip_int64_t>(st.size);
      zip_fclose(f);
    }
  }
  zip_close(z);
  return ok;
}

// Characters XML 1.0 allows: tab, line feed, carriage return, U+0020 on,
// without surrogates and U+FFFE/U+FFFF.
bool xmlAllows(char32_t cp) {
  if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
  return !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string title(in.substr(0, nl));
  in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  std::vector<qn::book::ExportChapter> chapters;
  int64_t seq = 1;
  while (!in.empty() && chapters.size() < 64) {
    const size_t end = in.find('\0');
    std::string_view part = in.substr(0, end);
    in = end == std::string_view::npos ? std::string_view() : in.substr(end + 1);
    const size_t t = part.find('\n');
    qn::book::ExportChapter c;
    c.seqNo = seq++;
    c.title = std::string(part.substr(0, t));
    c.content = t == std::string_view::npos ? std::string() : std::string(part.substr(t + 1));
    chapters.push_back(std::move(c));
  }
  if (chapters.empty()) chapters.push_back({1, "第一章", "", "", ""});

  (void)qn::book::exportPlainText(title, chapters);
  auto docx = qn::book::exportDocx(title, chapters);
  QN_FUZZ_CHECK(docx.ok(), "the Word writer failed");
  std::string document;
  QN_FUZZ_CHECK(readMember(*docx, "word/document.xml", document), "the package does not open as a zip");
  QN_FUZZ_CHECK(qn::utf8::isValid(document), "the document part is not UTF-8");
  for (size_t i = 0; i < document.size();) {
    const char32_t cp = qn::utf8::decodeAt(document, i);
    QN_FUZZ_CHECK(xmlAllows(cp), "the document part holds a character XML forbids");
  }

  const auto back = qn::book::readImportSource(*docx, "a.docx", "");
  if (back.ok()) {
    for (const auto& l : back->lines) QN_FUZZ_CHECK(qn::utf8::isValid(l.text), "a line read back is not UTF-8");
  } else {
    QN_FUZZ_CHECK(!back.error().empty(), "a refusal without a message");
  }

  const std::string name = qn::book::cleanFileName(title, "docx");
  QN_FUZZ_CHECK(name.size() > 5 && name.compare(name.size() - 5, 5, ".docx") == 0, "the download name lost its extension");
  for (const unsigned char c : name) {
    QN_FUZZ_CHECK(c >= 0x20 && c != '/' && c != '\\', "the download name carries a path or control character");
  }
  return 0;
}
