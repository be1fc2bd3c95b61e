// Book export: the plain-text layout, the chapter filter, and the Word file
// read back by a real reader (python3-docx) — text, styles, fonts, page size.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>

#include "book/export.h"
#include "book/numbering.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;

// Decodes standard-alphabet base64 into a buffer as long as the input, which always suffices
// because decoding shrinks data, then trims it to the decoded length len. A decode failure shows
// up as a failed expectation, not an exception.
std::string fromBase64(const std::string& b64) {
  std::string out(b64.size(), '\0');
  size_t len = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                              b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

// Each test gets its own in-memory app and one project, so chapters and exports never carry over
// from one test to the next.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = test::memoryApp();
    // The title holds a slash, a colon, double quotes and a trailing newline. The download name
    // must drop these, as the fileName checks show, while the exported text keeps them verbatim.
    pid = call(*app, "create_project", {{"title", "星海/执剑人:\"下\"\n"}})["id"];
  }
  // Creates a chapter, then sets its body in a second call, since creation takes only a title and
  // a sequence number. final marks it "final", the status a finalOnly export keeps. Returns the
  // new chapter's id.
  std::string chapter(int64_t seq, const std::string& title, const std::string& content, bool final = false) {
    Json c = call(*app, "create_chapter", {{"projectId", pid}, {"title", title}, {"seqNo", seq}});
    Json patch{{"id", c["id"]}, {"content", content}};
    if (final) patch["status"] = "final";
    call(*app, "update_chapter", {{"chapter", patch}});
    return c["id"];
  }
  // Returns the command's reply; the exported file itself comes back base64-encoded under
  // "base64".
  Json exportBook(const std::string& format, bool finalOnly = false) {
    return call(*app, "export_book", {{"projectId", pid}, {"format", format}, {"finalOnly", finalOnly}});
  }
  // The fixture owns the app. pid is the id of the project made in SetUp, and every helper works
  // on it.
  std::unique_ptr<App> app;
  std::string pid;
};

// Chapters are created out of order to show that the export follows seqNo, not creation order.
TEST_F(ExportTest, PlainTextLayoutInChapterOrder) {
  chapter(2, "夜行", "他走了。\n\n风起。", true);
  chapter(1, "第1章", "");  // the default title carries its number: not numbered twice; empty body
  const Json out = exportBook("txt");
  EXPECT_EQ(out["fileName"], "星海执剑人下.txt");
  EXPECT_EQ(out["chapters"], 2);
  // Layout traced: the title in book brackets, then a blank line; each chapter is its heading, a
  // blank line, the body and a newline; a blank line parts chapters. So chapter 1's empty body
  // leaves "\n" plus "\n\n" after its heading's blank line. 夜行 gains 第2章 in the Arabic style of
  // 第1章.
  EXPECT_EQ(fromBase64(out["base64"]),
            "《星海/执剑人:\"下\"》\n\n"
            "第1章\n\n"
            "\n\n\n"
            "第2章 夜行\n\n他走了。\n\n风起。\n");

  // With finalOnly only chapter 2 is left, and it keeps 第2章: the heading number is not recounted
  // from the filtered list.
  EXPECT_EQ(fromBase64(exportBook("txt", true)["base64"]), "《星海/执剑人:\"下\"》\n\n第2章 夜行\n\n他走了。\n\n风起。\n");
}

// Each refusal is the user-facing text: no final chapter to export, the unknown format named back,
// and the unknown project id named back.
TEST_F(ExportTest, ErrorsInTheSystemsWords) {
  chapter(1, "草稿", "未定稿");
  EXPECT_EQ(callError(*app, "export_book", {{"projectId", pid}, {"format", "docx"}, {"finalOnly", true}}),
            "没有可导出的章节");
  EXPECT_EQ(callError(*app, "export_book", {{"projectId", pid}, {"format", "pdf"}}), "未知的导出格式: pdf");
  EXPECT_EQ(callError(*app, "export_book", {{"projectId", "nope"}, {"format", "txt"}}), "项目不存在: nope");
}

// Each pair is a title and its expected name. Slashes and dots go, and so do characters Windows
// forbids in names, quotes and backticks. Surrounding whitespace is trimmed and inner line breaks
// and tabs are removed. A title with nothing left falls back to 导出, and invalid UTF-8 bytes are
// dropped.
TEST(ExportNames, DownloadNameIsCleaned) {
  const std::pair<std::string, std::string> cases[] = {
      {"星海执剑人", "星海执剑人.docx"},
      {"../../etc/passwd", "etcpasswd.docx"},
      {"a\\b:c*d?e|f<g>h\"i'j`k", "abcdefghijk.docx"},
      {"  两行\r\n书名\t ", "两行书名.docx"},
      {"/\n\"", "导出.docx"},
      {"bad\xED\xA0\x80utf8", "badutf8.docx"},
  };
  // Streaming the title into the expectation labels any failure with the input that caused it.
  for (const auto& [title, want] : cases) EXPECT_EQ(book::cleanFileName(title, "docx"), want) << title;
}

TEST(ExportText, XmlTextEscapesAndStripsForbiddenCharacters) {
  // &, <, > and the double quote become entities.
  EXPECT_EQ(book::xmlText("a&b<c>d\"e"), "a&amp;b&lt;c&gt;d&quot;e");
  // The literal has eight characters, so the length 9 also takes in its terminating NUL. The
  // expected result drops that NUL along with the other control bytes, while the tab survives.
  EXPECT_EQ(book::xmlText(std::string("x\x01y\x0B\x1Fz\tw", 9)), "xyz\tw");
  // Byte sequences XML cannot carry are removed whole, and the text on either side is joined.
  EXPECT_EQ(book::xmlText("lone\xED\xA0\x80surrogate\xEF\xBF\xBE" "end"), "lonesurrogateend");
  // A valid character that XML permits passes through untouched, so removal is limited to
  // forbidden characters.
  EXPECT_EQ(book::xmlText("替换符\xEF\xBF\xBD留下"), "替换符\xEF\xBF\xBD留下");
}

TEST(ExportText, BodyParagraphsSplitAtEveryRunOfLineBreaks) {
  // Full-width and ASCII spaces around each paragraph are trimmed. Any run of \n, \r\n or
  // whitespace-only lines counts as one break, which gives three paragraphs here.
  EXPECT_EQ(book::bodyParagraphs("　　甲\n乙\r\n\r\n\n  丙  \n \n"), (std::vector<std::string>{"甲", "乙", "丙"}));
  EXPECT_TRUE(book::bodyParagraphs("").empty());
  // Input made only of breaks and spaces yields no paragraphs, the same as the empty string.
  EXPECT_TRUE(book::bodyParagraphs("\n\n  \n").empty());
}

// Reads the .docx with python3-docx and prints one line per paragraph
// ("<style>|<text>", line breaks inside shown as \n), then page size in
// millimetres and the fonts of the body and heading styles.
constexpr const char* kReader = R"PY(
import sys, docx
d = docx.Document(sys.argv[1])
for p in d.paragraphs:
    print(p.style.name + "|" + p.text.replace("\n", "\\n"))
s = d.sections[0]
print("page|%d x %d" % (round(s.page_width.mm), round(s.page_height.mm)))
def east_asia(style):
    rfonts = style.element.rPr.rFonts
    return rfonts.get("{http://schemas.openxmlformats.org/wordprocessingml/2006/main}eastAsia")
print("fonts|" + east_asia(d.styles["Normal"]) + "," + east_asia(d.styles["Heading 1"]) + "," + east_asia(d.styles["Title"]))
print("spacing|" + str(d.paragraphs[2].paragraph_format.line_spacing) if len(d.paragraphs) > 2 else "spacing|-")
print("indent|%g pt" % d.styles["Body Text"].paragraph_format.first_line_indent.pt)
)PY";

// Writes the document bytes and the reader script into dir, runs the script and returns everything
// it printed. stderr is merged in (2>&1), so a Python traceback lands in the compared text and in
// the failure message.
std::string runReader(const std::filesystem::path& dir, const std::string& docxBytes) {
  const auto docxPath = dir / "book.docx";
  const auto scriptPath = dir / "read.py";
  // Each unnamed stream is destroyed at the end of its statement, which flushes and closes the
  // file before popen starts the reader.
  std::ofstream(docxPath, std::ios::binary) << docxBytes;
  std::ofstream(scriptPath) << kReader;
  // Debian's interpreter: python3-docx is installed for it (another
  // python3 may come first on PATH).
  const std::string cmd = "/usr/bin/python3 '" + scriptPath.string() + "' '" + docxPath.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  // If popen fails, the read loop and pclose are skipped, and the empty output fails the caller's
  // comparison.
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p != nullptr) {
    // pclose yields the reader's exit status; a nonzero status is reported together with what the
    // reader printed.
    EXPECT_EQ(pclose(p), 0) << out;
  }
  return out;
}

// The book's own numerals: read from its titles, written where the
// program adds a number (new chapters, export headings of unnumbered titles).
TEST(BookNumbering, NumeralsStylesAndNextTitles) {
  // The cases cover 十 with no leading 一 for 10 to 19, kept inside larger numbers (一百一十), 零 for
  // skipped places (一千零五, 二万零三百零四) and grouping by 万 (十二万三千四百五十六). Each is checked in both
  // directions.
  const struct {
    int64_t n;
    const char* text;
  } numerals[] = {{1, "一"},       {10, "十"},         {12, "十二"},         {20, "二十"},
                  {105, "一百零五"}, {110, "一百一十"},   {222, "二百二十二"},   {1005, "一千零五"},
                  {10000, "一万"},  {10010, "一万零一十"}, {20304, "二万零三百零四"}, {123456, "十二万三千四百五十六"}};
  for (const auto& c : numerals) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(book::chineseNumeral(c.n), c.text);
    EXPECT_EQ(book::parseChineseNumeral(c.text), c.n);
  }
  // The parser also accepts 两 and 〇, forms the writer never produces.
  EXPECT_EQ(book::parseChineseNumeral("两百〇八"), 208);
  // A numeral followed by any other character is not parsed at all; the whole string must be
  // numerals.
  EXPECT_EQ(book::parseChineseNumeral("十二章"), std::nullopt);
  EXPECT_EQ(book::parseChineseNumeral(""), std::nullopt);

  using book::NumberStyle;
  // Titles without a 第…章 number, such as 前言, do not count. Two Chinese-numbered titles against one
  // Arabic one give Chinese.
  EXPECT_EQ(book::numberStyleOf({"前言", "第一章 风起", "第二章", "第3章 错排"}), NumberStyle::Chinese);
  // Spaces inside and full-width digits still count as Arabic.
  EXPECT_EQ(book::numberStyleOf({"第1章", "第 2 章 雪", "第３章"}), NumberStyle::Arabic);
  // 第五章节课 is prose, not a heading, so no title here is numbered and the style is None.
  EXPECT_EQ(book::numberStyleOf({"风起", "雪夜", "第五章节课"}), NumberStyle::None);

  // Each row is the last title, the book's style and the expected next title, with 8 as the next
  // place. A last title with its own number is continued in its own numerals, whatever the style.
  // Otherwise the style decides, and None or an empty title gives Arabic.
  const struct {
    const char* last;
    NumberStyle style;
    const char* next;
  } next[] = {
      {"第二百二十一章 夜渡", NumberStyle::Chinese, "第二百二十二章"},
      {"第九十九章", NumberStyle::Arabic, "第一百章"},  // the last title's own numerals win
      {"第221章 夜渡", NumberStyle::Chinese, "第222章"},
      {"第 ９ 章", NumberStyle::Arabic, "第10章"},
      {"尾声", NumberStyle::Chinese, "第八章"},         // no number: the book's style, by place
      {"夜渡", NumberStyle::None, "第8章"},
      {"", NumberStyle::Arabic, "第8章"},
  };
  for (const auto& c : next) {
    SCOPED_TRACE(c.last);
    EXPECT_EQ(book::nextChapterTitle(c.last, 8, c.style), c.next);
  }
}

// A new chapter's default title, as the author of each kind of book
// expects it.
TEST(BookNumbering, ANewChapterIsNumberedTheBooksOwnWay) {
  using C = book::TitledChapter;
  // Each case gives the book's chapters as title and volume id, the volume the new chapter joins,
  // and the expected default ("" means none). 番外 and 后记 after the last number do not stop
  // counting. An unnumbered book, or one with only a prologue, gets "". When a later volume
  // restarts at 第一章, numbering is per volume: v1 continues with 第三章 and a new volume starts at
  // 第一章. When numbers run on across volumes, an earlier volume gets the book's next number.
  const struct {
    const char* what;
    std::vector<C> chapters;
    const char* volume;
    const char* title;
  } cases[] = {
      {"no chapters yet", {}, "", "第1章"},
      {"Chinese numerals, past a 番外 and a 后记",
       {{"楔子", ""}, {"第二百二十章 雨", ""}, {"第二百二十一章 夜渡", ""}, {"番外 旧事", ""}, {"后记", ""}}, "", "第二百二十二章"},
      {"Arabic numerals", {{"第220章 雨", "v1"}, {"第221章 夜渡", "v1"}}, "v1", "第222章"},
      {"titles without numbers", {{"风起", ""}, {"雪夜", ""}, {"第五章节课", ""}}, "", ""},
      {"only a prologue so far", {{"楔子", ""}}, "", ""},
      {"numbering that goes on across volumes, added to an earlier one",
       {{"第一章", "v1"}, {"第二章", "v1"}, {"第三章", "v2"}}, "v1", "第四章"},
      {"each volume from 1", {{"第一章", "v1"}, {"第二章", "v1"}, {"第一章", "v2"}}, "v1", "第三章"},
      {"each volume from 1, a new volume", {{"第一章", "v1"}, {"第二章", "v1"}, {"第一章", "v2"}}, "v3", "第一章"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(book::newChapterTitle(c.chapters, c.volume), c.title);
  }
  // Only 章 headings yield a number; a 卷 heading and the prose 第五章节课 give none.
  EXPECT_EQ(book::chapterNumberOf("第十二章 雪"), 12);
  EXPECT_EQ(book::chapterNumberOf("第三卷 归来"), std::nullopt);
  EXPECT_EQ(book::chapterNumberOf("第五章节课"), std::nullopt);
}

TEST_F(ExportTest, NextChapterTitleIsTheBooksOwnAndPlacedAtTheEnd) {
  // An empty project is offered 第1章 at seqNo 1.
  EXPECT_EQ(call(*app, "next_chapter_title", {{"projectId", pid}}), (Json{{"title", "第1章"}, {"seqNo", 1}}));
  chapter(1, "第一章 风起", "甲");
  chapter(7, "第二章 夜渡", "乙");
  // After seqNos 1 and 7 the next seqNo is 8, the highest plus one rather than the count plus one.
  // The title follows 第二章 in Chinese numerals, and a null volumeId is accepted like an absent one.
  EXPECT_EQ(call(*app, "next_chapter_title", {{"projectId", pid}, {"volumeId", nullptr}}),
            (Json{{"title", "第三章"}, {"seqNo", 8}}));
  EXPECT_EQ(callError(*app, "next_chapter_title", {{"projectId", "nope"}}), "项目不存在: nope");
}

TEST(BookNumbering, ExportNumbersUnnumberedTitlesInTheBooksNumerals) {
  // 雪夜 has no chapter number, and 归来, the second volume's title, has no volume number. The export
  // supplies 第二章 and 第二卷 in the Chinese numerals the other titles use, and no Arabic 第2 appears
  // anywhere.
  const std::vector<book::ExportChapter> chapters = {
      {1, "第一章 风起", "甲", "第一卷 下山", "v1", 1},
      {2, "雪夜", "乙", "第一卷 下山", "v1", 1},
      {3, "第三章 夜渡", "丙", "归来", "v2", 2},
  };
  const std::string text = book::exportPlainText("书", chapters);
  EXPECT_NE(text.find("第二章 雪夜"), std::string::npos) << text;
  EXPECT_NE(text.find("第二卷 归来"), std::string::npos) << text;
  EXPECT_EQ(text.find("第2"), std::string::npos) << text;
}

TEST_F(ExportTest, WordDocumentOpensInARealReaderWithTheSameText) {
  // The reader is a Linux program: the Windows build (under Wine) has its
  // Word export read back by the same reader in the packaged program's
  // smoke test instead.
#ifdef _WIN32
  GTEST_SKIP() << "python3-docx is a Linux program";
#endif
  // The body mixes a full-width indent, control bytes XML forbids, \n and \r\n breaks, blank runs
  // and XML-special characters. All of these must reach Word as three clean paragraphs.
  chapter(1, "开端 & <序>", "　　第一段，含\x01控制符与\x0B垂直制表。\n第二段\r\n\r\n\n  第三段 \"引号\" 'x' > y  \n");
  chapter(2, "空章", "", true);
  // Invalid UTF-8 is repaired when stored; the characters XML forbids are not.
  chapter(3, "坏字节", "控制\x1F字符之后\xEF\xBF\xBF。");
  // Only chapter 2 is final, but the full export is asked for, so all three chapters appear.
  const Json out = exportBook("docx");
  EXPECT_EQ(out["mimeType"], book::kDocxMime);
  EXPECT_EQ(out["fileName"], "星海执剑人下.docx");
  const std::string bytes = fromBase64(out["base64"]);
  // A .docx is a zip package, whose bytes start with PK. Stopping here keeps the reader from
  // running on anything else.
  ASSERT_EQ(bytes.substr(0, 2), "PK");

  test::TempDir dir;
  // The title keeps its trailing newline, which the script shows as \n. Unnumbered titles gain
  // 第N章, and XML specials come back intact. The empty chapter is a heading alone. The page is A4
  // (210 × 297 mm), body and headings use 宋体 and 黑体, the first body paragraph has 1.5 line
  // spacing, and Body Text indents its first line by 24 pt.
  EXPECT_EQ(runReader(dir.path(), bytes),
            "Title|星海/执剑人:\"下\"\\n\n"
            "Heading 1|第1章 开端 & <序>\n"
            "Body Text|第一段，含控制符与垂直制表。\n"
            "Body Text|第二段\n"
            "Body Text|第三段 \"引号\" 'x' > y\n"
            "Heading 1|第2章 空章\n"
            "Heading 1|第3章 坏字节\n"
            "Body Text|控制字符之后。\n"
            "page|210 x 297\n"
            "fonts|宋体,黑体,黑体\n"
            "spacing|1.5\n"
            "indent|24 pt\n");
}

}  // namespace
}  // namespace qn
