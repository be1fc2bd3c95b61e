// The importer on arbitrary bytes — text in any encoding, broken zips, Word
// and EPUB packages with hostile XML: it answers a book or a message and
// never crashes; every line it yields is well-formed UTF-8 without control
// characters but tabs, and the split's line ranges lie inside the file, in
// order.
//
// Input: one byte choosing the file name (and with it the hint) and the
// encoding, then the file's bytes.
#include <string>

#include "book/import_source.h"
#include "book/import_split.h"
#include "common/jstext.h"
#include "common/utf8.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"a.txt", "a.docx", "a.epub", "a"};
  static const char* const kEncodings[] = {"", "utf-8", "utf-16le", "utf-16be", "gb18030", "utf-8-bom", "", ""};
  const uint8_t choice = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto src = qn::book::readImportSource(bytes, kNames[choice & 3], kEncodings[(choice >> 2) & 7]);
  if (!src.ok()) {
    QN_FUZZ_CHECK(!src.error().empty(), "a refusal without a message");
    return 0;
  }
  for (const auto& l : src->lines) {
    QN_FUZZ_CHECK(qn::utf8::isValid(l.text), "a line is not UTF-8");
    for (const unsigned char c : l.text) QN_FUZZ_CHECK(c >= 0x20 || c == '\t', "a line holds a control character");
  }
  const auto plan = qn::book::splitBook(src->lines);
  size_t last = 0;
  for (const auto& c : plan.chapters) {
    QN_FUZZ_CHECK(c.from <= c.to && c.to <= src->lines.size(), "a chapter range lies outside the file");
    QN_FUZZ_CHECK(c.from >= last, "chapters out of order");
    QN_FUZZ_CHECK(c.volume < static_cast<int64_t>(plan.volumes.size()), "a chapter names a missing volume");
    last = c.to;
    (void)qn::book::bodyText(src->lines, c.from, c.to);
  }
  return 0;
}
