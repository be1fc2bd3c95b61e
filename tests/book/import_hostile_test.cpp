// Packages built to hurt the importer: XML nested a million deep in each
// part it reads (on a thread with an ordinary 8 MB stack), and small zips
// that unpack to far more text and lines than any book (the process's peak
// memory measured around the read), and import plans that would write the
// file many times over.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "book/import_source.h"
#include "book/zip_fixture.h"
#include "common/base64.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;

constexpr size_t kDeep = 1'000'000;

std::string nested(size_t depth, const std::string& open, const std::string& close, const std::string& inner) {
  std::string out;
  out.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// Runs `body` on a thread with an 8 MB stack, as the server's threads have.
void onSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  auto* task = new std::function<void()>(body);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* f = static_cast<std::function<void()>*>(p);
                  (*f)();
                  delete f;
                  return nullptr;
                },
                task),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

const char* kContainer =
    R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
    R"(<rootfile full-path="OEBPS/content.opf"/></rootfiles></container>)";

std::string opf(const std::string& spine, const std::string& items = R"(<item id="c1" href="c1.xhtml"/>)") {
  return R"(<package xmlns="http://www.idpf.org/2007/opf"><metadata/><manifest>)" + items +
         "</manifest><spine>" + spine + "</spine></package>";
}

std::string xhtml(const std::string& body) {
  return R"(<html xmlns="http://www.w3.org/1999/xhtml"><body>)" + body + "</body></html>";
}

const char* kParagraph = "<w:p><w:r><w:t>雪落山门</w:t></w:r></w:p>";

std::string document(const std::string& body) {
  return R"(<w:document xmlns:w="urn:w"><w:body>)" + body + "</w:body></w:document>";
}

// Each part the importer parses, nested a million deep around the text: the
// text comes out (or a message), and the process lives.
TEST(ImportHostile, NestingAMillionDeepInEveryPartReadsOnAnOrdinaryStack) {
  const struct {
    const char* part;
    std::string package;
    const char* fileName;
  } cases[] = {
      {"word/document.xml",
       test::makeZip({{"word/document.xml", document(nested(kDeep, "<w:sdt>", "</w:sdt>", kParagraph))}}), "a.docx"},
      {"word/styles.xml",
       test::makeZip({{"word/document.xml", document(kParagraph)},
                      {"word/styles.xml", R"(<w:styles xmlns:w="urn:w">)" +
                                              nested(kDeep, "<w:style>", "</w:style>", "") + "</w:styles>"}}),
       "a.docx"},
      {"META-INF/container.xml",
       test::makeZip({{"META-INF/container.xml",
                       "<container><rootfiles>" +
                           nested(kDeep, "<x>", "</x>", R"(<rootfile full-path="OEBPS/content.opf"/>)") +
                           "</rootfiles></container>"},
                      {"OEBPS/content.opf", opf(R"(<itemref idref="c1"/>)")},
                      {"OEBPS/c1.xhtml", xhtml("<p>雪落山门</p>")}}),
       "a.epub"},
      {"a chapter's XHTML",
       test::makeZip({{"META-INF/container.xml", kContainer},
                      {"OEBPS/content.opf", opf(R"(<itemref idref="c1"/>)")},
                      {"OEBPS/c1.xhtml", xhtml(nested(kDeep, "<div>", "</div>", "<p>雪落山门</p>"))}}),
       "a.epub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    bool found = false;
    std::string error;
    onSmallStack([&] {
      const auto src = book::readImportSource(c.package, c.fileName, "");
      if (!src.ok()) {
        error = src.error();
        return;
      }
      for (const auto& l : src->lines) found = found || l.text == "雪落山门";
    });
    EXPECT_TRUE(found) << error;
  }
}

// ---- memory ----

long statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

// Resets the peak resident size the kernel keeps for the process.
bool resetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool wrote = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && wrote;
}

// How far the process's resident size rose above where it stood while
// `body` ran, in MiB.
long peakGrowthMiB(const std::function<void()>& body) {
  if (!resetPeak()) return -1;
  const long before = statusKiB("VmRSS:");
  body();
  return (statusKiB("VmHWM:") - before) / 1024;
}

// What a refused import may take on its way to the refusal. The worst a
// package can make the importer hold is bounded by its limits (the entries
// read, the parsed tree of one part, the lines and their text); these two
// are refused well inside them. Sanitizers keep freed memory in quarantine
// and shadow every byte, hence their own allowance.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRefusalMiB = 1100;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kRefusalMiB = 1100;
#else
constexpr long kRefusalMiB = 400;
#endif
#else
constexpr long kRefusalMiB = 400;
#endif

const char* kTooLarge = "文件超过 200 MB，无法导入";

// An EPUB of a few kilobytes whose spine lists one 2 MB chapter of 200,000
// lines two hundred times: forty million lines, were it read to the end.
TEST(ImportHostile, ASpineRepeatingOneChapterIsRefusedWithinBoundedMemory) {
  std::string spine;
  for (int i = 0; i < 200; ++i) spine += R"(<itemref idref="c1"/>)";
  const std::string epub = test::makeZip({{"META-INF/container.xml", kContainer}, {"OEBPS/content.opf", opf(spine)}},
                                         {{"OEBPS/c1.xhtml", R"(<html xmlns="http://www.w3.org/1999/xhtml"><body>)", "<p>x</p>\n",
                                           "</body></html>", 200'000}});
  EXPECT_LT(epub.size(), 64u << 10);
  std::string error;
  const long grew = peakGrowthMiB([&] {
    const auto src = book::readImportSource(epub, "a.epub", "");
    error = src.ok() ? "read " + std::to_string(src->lines.size()) + " lines" : src.error();
  });
  EXPECT_EQ(error, kTooLarge);
  if (grew < 0) GTEST_SKIP() << "the peak resident size cannot be reset here";
  EXPECT_LT(grew, kRefusalMiB);
  std::printf("repeated spine: refused, peak growth %ld MiB\n", grew);
}

// A Word document of a couple of hundred kilobytes: twenty million line
// breaks in one paragraph.
TEST(ImportHostile, TwentyMillionLineBreaksAreRefusedWithinBoundedMemory) {
  const std::string docx = test::makeZip(
      {}, {{"word/document.xml", R"(<w:document xmlns:w="urn:w"><w:body><w:p><w:r><w:t>开</w:t>)", "<w:br/>",
            "</w:r></w:p></w:body></w:document>", 20'000'000}});
  EXPECT_LT(docx.size(), 1u << 20);
  std::string error;
  const long grew = peakGrowthMiB([&] {
    const auto src = book::readImportSource(docx, "a.docx", "");
    error = src.ok() ? "read " + std::to_string(src->lines.size()) + " lines" : src.error();
  });
  EXPECT_EQ(error, kTooLarge);
  if (grew < 0) GTEST_SKIP() << "the peak resident size cannot be reset here";
  EXPECT_LT(grew, kRefusalMiB);
  std::printf("line breaks: refused, peak growth %ld MiB\n", grew);
}

// The line limit holds for every kind of file, and a book just under it
// still reads.
TEST(ImportHostile, LinesBeyondTheLimitAreRefusedInEveryFormat) {
  const std::string blank(book::kImportMaxLines, '\n');
  EXPECT_EQ(book::readImportSource(blank + "x", "a.txt", "").error(), kTooLarge);
  const auto fits = book::readImportSource(std::string(book::kImportMaxLines - 1, '\n') + "x", "a.txt", "");
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(fits->lines.size(), book::kImportMaxLines);

  // One run of text holding the line feeds, within every limit of its part.
  const std::string docx = test::makeZip(
      {}, {{"word/document.xml", R"(<w:document xmlns:w="urn:w"><w:body><w:p><w:r><w:t>)", "x\n",
            "</w:t></w:r></w:p></w:body></w:document>", book::kImportMaxLines}});
  EXPECT_EQ(book::readImportSource(docx, "a.docx", "").error(), kTooLarge);
}

// ---- import plans ----

class ImportPlanTest : public ::testing::Test {
 protected:
  void SetUp() override { app = test::memoryApp(); }
  int64_t count(const char* table) {
    return std::get<int64_t>(*queryScalar(*app->db, std::string("SELECT COUNT(*) FROM ") + table));
  }
  std::unique_ptr<App> app;
};

// A plan may take each line of the preview once: overlapping ranges (in one
// chapter or across two), ranges that run backwards or past the end are
// refused, and nothing is written.
TEST_F(ImportPlanTest, OverlappingOrBackwardRangesWriteNothing) {
  const Json p = call(*app, "preview_import",
                      {{"base64", toBase64("第一章 风起\n雪落。\n第二章 云涌\n风来。\n又一段。\n")}, {"fileName", "a.txt"}});
  const int64_t n = p["lineCount"].get<int64_t>();
  const auto commit = [&](const Json& chapters) {
    return callError(*app, "commit_import",
                     {{"previewId", p["previewId"]}, {"plan", {{"volumes", Json::array()}, {"chapters", chapters}}}});
  };
  EXPECT_EQ(commit({{{"title", "a"}, {"ranges", {{0, n}, {0, n}}}}}),
            "导入计划有误：第 1 个章节的行范围与它自己的另一段重叠");
  Json fifty = Json::array();
  for (int i = 0; i < 50; ++i) fifty.push_back({0, n});
  EXPECT_EQ(commit({{{"title", "a"}, {"from", 0}, {"to", 2}}, {{"title", "b"}, {"ranges", fifty}}}),
            "导入计划有误：第 2 个章节的行范围与第 1 个章节重叠");
  EXPECT_EQ(commit({{{"title", "a"}, {"from", 1}, {"to", 4}}, {{"title", "b"}, {"from", 3}, {"to", 5}}}),
            "导入计划有误：第 2 个章节的行范围与第 1 个章节重叠");
  EXPECT_EQ(commit({{{"title", "a"}, {"from", 0}, {"to", 5}}, {{"title", "b"}, {"from", 2}, {"to", 3}},
                    {{"title", "c"}, {"from", 3}, {"to", 4}}}),
            "导入计划有误：第 2 个章节的行范围与第 1 个章节重叠");
  EXPECT_EQ(commit({{{"title", "a"}, {"ranges", {{3, 1}}}}}), "导入计划有误：第 1 个章节的行范围起止颠倒");
  EXPECT_EQ(commit({{{"title", "a"}, {"from", 0}, {"to", n + 1}}}), "导入计划有误：第 1 个章节的行范围超出文件");
  EXPECT_EQ(count("projects"), 0);
  EXPECT_EQ(count("chapters"), 0);

  // Touching ranges and empty ones are not overlaps.
  const Json done = call(*app, "commit_import",
                         {{"previewId", p["previewId"]},
                          {"plan",
                           {{"volumes", Json::array()},
                            {"chapters",
                             {{{"title", "一"}, {"ranges", {{1, 2}, {2, 2}}}},
                              {{"title", "二"}, {"ranges", {{3, 4}, {4, 5}}}}}}}}});
  EXPECT_EQ(done["chapters"], 2);
  const Json rows = call(*app, "list_chapters", {{"projectId", done["projectId"]}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["content"], "风来。\n又一段。");
}

}  // namespace
}  // namespace qn
