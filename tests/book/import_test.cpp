// Book import: the heading rules as one table, the encodings and formats a
// book file comes in (fixtures made here), the refusals, and the author's
// edited plan written as a new book or after an existing book's last chapter.
#include <gtest/gtest.h>
#include <iconv.h>

#include "book/import_source.h"
#include "book/import_split.h"
#include "book/zip_fixture.h"
#include "common/base64.h"
#include "common/jstext.h"
#include "support/test_app.h"

namespace qn {
namespace {

using book::HeadingKind;
using test::call;
using test::callError;

// ---- heading rules ----

struct HeadingCase {
  // The raw line as it might appear in a book, indents included.
  const char* line;
  HeadingKind kind;
  const char* title;         // expected title ("" = the trimmed line)
  const char* chapterTitle;  // chapter carried on a volume line
};

// Positive rows cover the chapter words 章, 回, 节 and 话, fixed words like 序章, 楔子, 番外 and 尾声, and
// English Chapter. Numbers may be Chinese (including 两百零一), full-width or Arabic. Volume rows
// cover 卷 and 部.
TEST(ImportHeadings, RecognisesTheFormsAuthorsUse) {
  // One line may open a volume and name a chapter at once. The negative rows are sentences that
  // begin like a heading but go on as prose, a long line with 第一章 inside, the plural Chapters, 第章
  // with no numeral, and the empty line.
  const HeadingCase cases[] = {
      {"第一章 风起", HeadingKind::Chapter, "", ""},
      {"　　第十二章　雪夜", HeadingKind::Chapter, "第十二章　雪夜", ""},
      {"第123章", HeadingKind::Chapter, "", ""},
      {"第１２章：归来", HeadingKind::Chapter, "", ""},
      {"第两百零一章风起云涌", HeadingKind::Chapter, "", ""},
      {"第三回 宝玉初试", HeadingKind::Chapter, "", ""},
      {"第四节", HeadingKind::Chapter, "", ""},
      {"第7话 再会", HeadingKind::Chapter, "", ""},
      {"序章", HeadingKind::Chapter, "", ""},
      {"楔子 旧梦", HeadingKind::Chapter, "", ""},
      {"番外一 青梅", HeadingKind::Chapter, "", ""},
      {"番外篇", HeadingKind::Chapter, "", ""},
      {"尾声", HeadingKind::Chapter, "", ""},
      {"Chapter 3", HeadingKind::Chapter, "", ""},
      {"CHAPTER 12: The Gate", HeadingKind::Chapter, "", ""},
      {"第一卷 下山", HeadingKind::Volume, "", ""},
      {"第2部", HeadingKind::Volume, "", ""},
      {"卷三 风雪", HeadingKind::Volume, "", ""},
      {"第一卷 潜龙 第一章 出山", HeadingKind::Volume, "第一卷 潜龙", "第一章 出山"},
      // text, not headings
      {"第一章的时候他还小。", HeadingKind::None, "", ""},
      {"第一回合结束了", HeadingKind::None, "", ""},
      {"第三部分讲的是", HeadingKind::None, "", ""},
      {"第二节课下课后", HeadingKind::None, "", ""},
      {"他翻到第一章 又合上了书，走了出去，心里想着这一章讲的到底是什么东西呢真是不明白啊啊啊啊", HeadingKind::None,
       "", ""},
      {"序幕拉开了，众人纷纷入座。", HeadingKind::None, "", ""},
      {"Chapters of life", HeadingKind::None, "", ""},
      {"第章", HeadingKind::None, "", ""},
      {"", HeadingKind::None, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto m = book::matchHeading(c.line);
    EXPECT_EQ(m.kind, c.kind);
    // A line that is not a heading has no title to check.
    if (c.kind == HeadingKind::None) continue;
    // An empty expected title stands for js::trim of the line. The indented row spells its title
    // out, which shows matchHeading removing the full-width indent.
    EXPECT_EQ(m.title, *c.title ? std::string(c.title) : js::trim(c.line));
    // Only the combined volume-and-chapter line carries a chapterTitle; every other row expects
    // "".
    EXPECT_EQ(m.chapterTitle, c.chapterTitle);
  }
}

// Short alias for the splitter that turns text into indexed source lines.
std::vector<book::SourceLine> lines(const std::string& text) { return book::splitLines(text); }

TEST(ImportSplit, PrologueVolumesAndChapterRanges) {
  const auto src = lines(
      "书名：雪夜\n作者：某某\n\n"  // 0-2 before any heading
      "第一卷 下山\n"              // 3
      "本卷讲下山。\n"             // 4 volume lead text
      "第一章 风起\n"              // 5
      "正文一。\n\n"               // 6-7
      "第二章 云涌\n"              // 8
      "正文二。\n"                 // 9
      "第二卷 入世 第三章 雨落\n"  // 10
      "正文三。\n"                 // 11
      "第三卷\n"                   // 12 volume with nothing before the next heading
      "\n"
      "第四章 终\n"                // 14
      "正文四。");                 // 15
  const auto plan = book::splitBook(src);
  ASSERT_EQ(plan.volumes.size(), 3u);
  // On a combined line the volume's title is only its volume part.
  EXPECT_EQ(plan.volumes[1].title, "第二卷 入世");
  ASSERT_EQ(plan.chapters.size(), 6u);
  const struct {
    const char* title;
    int64_t volume;
    size_t from, to;
    bool prologue;
  } want[] = {
      {"前言", -1, 0, 3, true},           {"第一卷 下山 · 卷首语", 0, 4, 5, true},
      {"第一章 风起", 0, 6, 8, false},    {"第二章 云涌", 0, 9, 10, false},
      {"第三章 雨落", 1, 11, 12, false},  {"第四章 终", 2, 15, 16, false},
  };
  for (size_t i = 0; i < plan.chapters.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plan.chapters[i].title, want[i].title);
    EXPECT_EQ(plan.chapters[i].volume, want[i].volume);
    EXPECT_EQ(plan.chapters[i].from, want[i].from);
    EXPECT_EQ(plan.chapters[i].to, want[i].to);
    EXPECT_EQ(plan.chapters[i].prologue, want[i].prologue);
  }
  // bodyText joins a range with \n and drops the blank line at its end, so 0–3 yields two lines.
  EXPECT_EQ(book::bodyText(src, 0, 3), "书名：雪夜\n作者：某某");
  EXPECT_EQ(book::bodyText(src, 6, 8), "正文一。");
}

// Text with no heading at all becomes one prologue chapter spanning both lines (to = 2).
TEST(ImportSplit, TextWithoutHeadingsIsOneChapter) {
  const auto plan = book::splitBook(lines("只有一段话。\n又一段。"));
  ASSERT_EQ(plan.chapters.size(), 1u);
  EXPECT_TRUE(plan.chapters[0].prologue);
  EXPECT_EQ(plan.chapters[0].to, 2u);
}

// ---- encodings ----

const std::string kBook = "第一章 风起\n\r\n　　雪落青石镇。\r\n第二章 云涌\n　　𠀀字在此。\n";

// Prepends the byte order mark, then writes each UTF-16 unit high byte first for big-endian or low
// byte first for little-endian. A character outside the basic plane, like 𠀀 in kBook, becomes two
// units.
std::string utf16(const std::string& s, bool be) {
  std::string out = be ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : js::toUtf16(s)) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += be ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// Converts with iconv into a buffer twice the input size. That is ample, since no character takes
// more than twice its UTF-8 length in GB18030. The buffer is then trimmed to the bytes written
// (size minus outLeft), and a failed conversion is reported as a failed expectation.
std::string gb18030(const std::string& s) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  std::string out(s.size() * 2, '\0');
  char* in = const_cast<char*>(s.data());
  size_t inLeft = s.size();
  char* o = out.data();
  size_t outLeft = out.size();
  EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

TEST(ImportSource, DetectsAndDecodesEachEncoding) {
  // Each row names the encoding readImportSource must report. The expected text shows that \n and
  // \r\n both end a line and that the blank \r\n line stays as an empty line. Full-width indents
  // are kept, and the input's final newline leaves one empty last line, hence the closing "\n\n".
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf-8", kBook},
      {"utf-8-bom", "\xEF\xBB\xBF" + kBook},
      {"utf-16le", utf16(kBook, false)},
      {"utf-16be", utf16(kBook, true)},
      {"gb18030", gb18030(kBook)},
      // Without a mark, told by where the NULs fall.
      {"utf-16le", utf16(kBook, false).substr(2)},
      {"utf-16be", utf16(kBook, true).substr(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = book::readImportSource(c.bytes, "book.txt", "");
    ASSERT_TRUE(src.ok()) << src.error();
    EXPECT_EQ(src->format, "txt");
    EXPECT_EQ(src->encoding, c.name);
    std::string text;
    for (const auto& l : src->lines) text += l.text + "\n";
    EXPECT_EQ(text, "第一章 风起\n\n　　雪落青石镇。\n第二章 云涌\n　　𠀀字在此。\n\n");
  }
}

TEST(ImportSource, ChosenEncodingOverridesAndNamesTheBadByte) {
  // GBK bytes are read as GB18030 unless the author says otherwise.
  const std::string gb = gb18030("第一章 风起\n雪");
  // With no encoding chosen, these bytes are detected as GB18030.
  EXPECT_EQ(book::detectEncoding(gb), book::TextEncoding::Gb18030);
  const auto asUtf8 = book::readImportSource(gb, "a.txt", "utf-8");
  ASSERT_FALSE(asUtf8.ok());
  // Forcing UTF-8 makes the very first byte fail, so the message names offset 0.
  EXPECT_EQ(asUtf8.error(), "文件编码错误：字节偏移 0 处不是有效的 UTF-8 文本，请换一种编码再试");
  // A UTF-8 file with one broken byte: the message points at it.
  const std::string broken = "第一章 风起\n雪" + std::string("\xFF") + "落";
  const auto r = book::readImportSource(broken, "a.txt", "");
  ASSERT_FALSE(r.ok());
  // Offset 20 is where the 0xFF byte sits: 第一章 takes 9 bytes, the space 1, 风起 6, the newline 1 and
  // 雪 3.
  EXPECT_EQ(r.error(), "文件编码错误：字节偏移 20 处不是有效的 UTF-8 文本，请换一种编码再试");
  // A UTF-16 file read as UTF-8 names the mark's first byte, not "binary".
  const auto u16AsUtf8 = book::readImportSource(utf16("第一章", false), "a.txt", "utf-8");
  ASSERT_FALSE(u16AsUtf8.ok());
  EXPECT_EQ(u16AsUtf8.error(), "文件编码错误：字节偏移 0 处不是有效的 UTF-8 文本，请换一种编码再试");
  // A lone surrogate in UTF-16.
  const auto u16 = book::readImportSource(std::string("\xFF\xFE\x41\x00\x00\xDC", 6), "a.txt", "");
  ASSERT_FALSE(u16.ok());
  // Offset 4 lies past the two-byte mark and the one valid unit before it, at the unit that fails.
  EXPECT_NE(u16.error().find("字节偏移 4 "), std::string::npos);
  // latin-1 is not an accepted encoding name, while GBK is.
  EXPECT_FALSE(book::parseEncoding("latin-1").ok());
  EXPECT_TRUE(book::parseEncoding("GBK").ok());
}

TEST(ImportSource, RefusesWhatIsNotABook) {
  // The explicit length 16 keeps the embedded NUL bytes that a plain literal would cut short.
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  const std::string otherZip = test::makeZip({{"readme.txt", "hello"}});
  // The view below claims kImportMaxBytes + 1 bytes over this one-byte array, so only its size may
  // be looked at.
  const char small[1] = {'x'};
  const struct {
    const char* what;
    std::string_view bytes;
    const char* fileName;
    const char* message;
  } cases[] = {
      {"empty", "", "a.txt", "文件是空的，没有可导入的内容"},
      {"blank", " \n\n　\n", "a.txt", "文件里没有文字，没有可导入的内容"},
      {"binary", png, "a.txt", "这不是文本文件，无法导入（可导入 TXT、Word（.docx）和 EPUB）"},
      {"zip", otherZip, "a.docx", "这个压缩包不是 Word 文档（.docx）或 EPUB 电子书，无法导入"},
      {"docx name, text inside", "第一章", "a.docx", "Word 文档已损坏，无法读取：这不是一个 Word 文档（.docx）文件"},
      // The size is refused before a byte is read.
      {"too large", std::string_view(small, book::kImportMaxBytes + 1), "a.txt", "文件超过 200 MB，无法导入"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = book::readImportSource(c.bytes, c.fileName, "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

// ---- Word and EPUB ----

std::string docx(const std::string& body) {
  // Builds a minimal Word package. The styles part gives the ids 1, a3 and a5 the names heading 1,
  // Normal and Title, and paragraphs point at styles by those ids. core.xml carries a title of its
  // own.
  return test::makeZip({
      {"[Content_Types].xml", "<Types/>"},
      {"word/document.xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="urn:w"><w:body>)" + body +
           "<w:sectPr/></w:body></w:document>"},
      // Chinese Word names the heading style by a number.
      {"word/styles.xml",
       R"(<w:styles xmlns:w="urn:w"><w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/></w:style>)"
       R"(<w:style w:type="paragraph" w:styleId="a3"><w:name w:val="Normal"/></w:style>)"
       R"(<w:style w:type="paragraph" w:styleId="a5"><w:name w:val="Title"/></w:style></w:styles>)"},
      {"docProps/core.xml", R"(<cp:coreProperties xmlns:cp="urn:cp" xmlns:dc="urn:dc"><dc:title>雪夜</dc:title></cp:coreProperties>)"},
  });
}

// One paragraph holding one run of text, plus a paragraph style id when style is given.
std::string para(const std::string& text, const std::string& style = "") {
  std::string p = "<w:p>";
  if (!style.empty()) p += R"(<w:pPr><w:pStyle w:val=")" + style + R"("/></w:pPr>)";
  return p + "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// The first Title paragraph names the book, over core.xml's 雪夜, and leaves the lines. The heading
// 1 paragraph is marked #. A tab stays as \t, w:br starts a new line, deleted text is dropped and
// table cells are read in place. 第二章 in the Normal style is not marked, yet splitBook still makes
// it a chapter from its text.
TEST(ImportSource, WordParagraphsInOrderWithStyledHeadings) {
  // The Title-styled paragraph names the book; a second one is plain text.
  const std::string body = para("雪夜逐客传", "a5") + para("开篇的话") + para("又一个标题", "a5") + para("雪夜逐客", "1") +
                           "<w:p><w:r><w:t>第一段</w:t></w:r><w:r><w:tab/><w:t>续</w:t><w:br/><w:t>换行</w:t></w:r>"
                           "<w:r><w:delText>删掉的</w:delText></w:r></w:p>" +
                           "<w:tbl><w:tr><w:tc>" + para("表格里") + "</w:tc></w:tr></w:tbl>" +
                           para("第二章 青石镇", "a3") + para("镇上。");
  auto src = book::readImportSource(docx(body), "雪夜.docx", "");
  ASSERT_TRUE(src.ok()) << src.error();
  EXPECT_EQ(src->format, "docx");
  EXPECT_EQ(src->title, "雪夜逐客传");
  std::vector<std::string> texts;
  for (const auto& l : src->lines) texts.push_back(l.text + (l.heading ? "#" : ""));
  EXPECT_EQ(texts, (std::vector<std::string>{"开篇的话", "又一个标题", "雪夜逐客#", "第一段\t续", "换行", "表格里",
                                             "第二章 青石镇", "镇上。"}));
  // The two lines before the first heading form the 前言 prologue.
  const auto plan = book::splitBook(src->lines);
  ASSERT_EQ(plan.chapters.size(), 3u);
  EXPECT_EQ(plan.chapters[0].title, "前言");
  EXPECT_EQ(plan.chapters[1].title, "雪夜逐客");
  EXPECT_EQ(plan.chapters[2].title, "第二章 青石镇");

  const auto broken = book::readImportSource(test::makeZip({{"word/document.xml", "<w:document"}}), "a.docx", "");
  ASSERT_FALSE(broken.ok());
  // Unterminated XML gives the damaged-document message.
  EXPECT_EQ(broken.error(), "Word 文档已损坏，无法读取：正文不是有效的 XML");
}

// A first non-blank line that is only 《title》 names the book and is removed from the text. The
// next author line supplies the author but stays in the text. Two bracketed names in one line, a
// bracketed line that is not first, and empty brackets name nothing.
TEST(ImportSource, TitlePageLinesNameTheBook) {
  const struct {
    const char* what;
    const char* text;
    const char* title;
    const char* author;
    const char* kept;  // a line that stays in the text
  } cases[] = {
      {"title and author", "\n《古文觀止》\n作者：吳楚材\n第一章 鄭伯克段於鄢\n", "古文觀止", "吳楚材", "作者：吳楚材"},
      {"ascii colon, blank between", " 《雪夜》 \n\n作者: 林晚\n正文。", "雪夜", "林晚", "作者: 林晚"},
      {"title alone", "《雪夜》\n第一章\n", "雪夜", "", "第一章"},
      {"two books in a sentence", "《甲》与《乙》\n作者：某\n", "", "", "《甲》与《乙》"},
      {"not the first line", "正文。\n《雪夜》\n", "", "", "正文。"},
      {"empty brackets", "《》\n正文。", "", "", "《》"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto src = book::readImportSource(c.text, "file.txt", "");
    ASSERT_TRUE(src.ok()) << src.error();
    EXPECT_EQ(src->title, c.title);
    EXPECT_EQ(src->author, c.author);
    std::vector<std::string> lines;
    for (const auto& l : src->lines) lines.push_back(js::trim(l.text));
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.kept), lines.end());
    // For rows that name a book, the bracketed title line must be gone from the text.
    if (*c.title) {
      EXPECT_EQ(std::find(lines.begin(), lines.end(), "《" + std::string(c.title) + "》"), lines.end());
    }
  }
  // A file holding only its title page has no text to import.
  EXPECT_FALSE(book::readImportSource("《雪夜》\n", "a.txt", "").ok());
}

// The head holds a title and a style block, and neither may appear among the imported lines.
std::string xhtml(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml">)"
         "<head><title>x</title><style>p{}</style></head><body>" +
         body + "</body></html>";
}

// The manifest lists c2 first, but the spine reads c1 first, and the nav item marked linear="no"
// is skipped. hrefs resolve against the package file's folder, with %20 read as a space. h1 and h2
// become headings and spans join their line. Whitespace runs, newlines included, become one space,
// and the leading full-width indent is trimmed. <br/> splits a line and &nbsp; becomes a plain
// space.
TEST(ImportSource, EpubFollowsTheSpine) {
  const std::string opf =
      R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">)"
      R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>青石镇</dc:title></metadata>)"
      R"(<manifest><item id="c2" href="text/ch%202.xhtml" media-type="application/xhtml+xml"/>)"
      R"(<item id="c1" href="text/ch1.xhtml" media-type="application/xhtml+xml"/>)"
      R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/></manifest>)"
      R"(<spine><itemref idref="nav" linear="no"/><itemref idref="c1"/><itemref idref="c2"/></spine></package>)";
  const std::string epub = test::makeZip(
      {{"mimetype", "application/epub+zip"},
       {"META-INF/container.xml",
        R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
        R"(<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)"},
       {"OEBPS/content.opf", opf},
       {"OEBPS/nav.xhtml", xhtml("<nav><ol><li>目录</li></ol></nav>")},
       {"OEBPS/text/ch1.xhtml", xhtml("<h2>雪夜 <span>逐客</span></h2><p>　　雪\n  落。</p><p>下一段<br/>换行&nbsp;了</p>")},
       {"OEBPS/text/ch 2.xhtml", xhtml("<section><h1>第二章 青石镇</h1><div><p>镇上。</p></div></section>")}},
      true);
  auto src = book::readImportSource(epub, "x.epub", "");
  ASSERT_TRUE(src.ok()) << src.error();
  EXPECT_EQ(src->format, "epub");
  EXPECT_EQ(src->title, "青石镇");
  std::vector<std::string> texts;
  for (const auto& l : src->lines) texts.push_back(l.text + (l.heading ? "#" : ""));
  EXPECT_EQ(texts, (std::vector<std::string>{"雪夜 逐客#", "雪 落。", "下一段", "换行 了", "第二章 青石镇#", "镇上。"}));

  // A container that points at a missing package file gets a message naming that path.
  const auto noOpf = book::readImportSource(
      test::makeZip({{"META-INF/container.xml", R"(<container><rootfiles><rootfile full-path="a.opf"/></rootfiles></container>)"}}),
      "x.epub", "");
  ASSERT_FALSE(noOpf.ok());
  EXPECT_EQ(noOpf.error(), "EPUB 电子书已损坏，无法读取：找不到内容文件 a.opf");
}

// ---- commands ----

class ImportCommandTest : public ::testing::Test {
 protected:
  // Each test gets a fresh in-memory app.
  void SetUp() override { app = test::memoryApp(); }

  // Sends the whole file in one call, the unchunked form of preview_import.
  Json preview(const std::string& bytes, const std::string& name = "雪夜.txt") {
    return call(*app, "preview_import", {{"base64", toBase64(bytes)}, {"fileName", name}});
  }
  Json chapters(const std::string& projectId) {
    return call(*app, "list_chapters", {{"projectId", projectId}});
  }
  // Counts a table's rows straight from the database, to prove that a refused command wrote
  // nothing.
  int64_t count(const char* table) {
    return std::get<int64_t>(*queryScalar(*app->db, std::string("SELECT COUNT(*) FROM ") + table));
  }
  std::unique_ptr<App> app;
};

// Nine lines, indexed as the preview indexes them; the plans below refer to these indices.
const std::string kNovel =
    "简介：一个下山的故事。\n"  // 0
    "第一卷 下山\n"             // 1
    "第一章 风起\n"             // 2
    "雪落。\n"                  // 3
    "第二章 云涌\n"             // 4
    "风来。\n"                  // 5
    "又一段。\n"                // 6
    "第三章 废章\n"             // 7
    "删掉。\n";                 // 8

TEST_F(ImportCommandTest, PreviewCommitsTheEditedPlanAsANewBook) {
  // Chunked upload, as the page sends a file.
  const std::string bytes = gb18030(kNovel);
  // The first seven bytes end halfway through 一, since 简, 介 and the full-width colon take two
  // GB18030 bytes each. The parts must be joined as bytes before decoding.
  Json up = call(*app, "upload_import_part", {{"base64", toBase64(bytes.substr(0, 7))}});
  up = call(*app, "upload_import_part", {{"uploadId", up["uploadId"]}, {"base64", toBase64(bytes.substr(7))}});
  EXPECT_EQ(up["bytes"], bytes.size());
  // The folder and the extension are dropped from the file name, giving the book title 雪夜 seen at
  // commit.
  Json p = call(*app, "preview_import", {{"uploadId", up["uploadId"]}, {"fileName", "书/雪夜.txt"}});
  EXPECT_EQ(p["encoding"], "gb18030");
  EXPECT_EQ(p["encodingLabel"], "GB18030/GBK");
  // The volume line opens a volume, but a heading follows at once, so it adds no lead-text
  // chapter: 前言 plus three chapters.
  ASSERT_EQ(p["chapters"].size(), 4u);
  EXPECT_EQ(p["chapters"][0]["title"], "前言");
  EXPECT_EQ(p["chapters"][0]["prologue"], true);
  // Words count every non-space character, punctuation included: 风来。 is 3 and 又一段。 is 4, making 7.
  // The heading 第二章 云涌 counts 5, without its space.
  EXPECT_EQ(p["chapters"][2]["words"], 7);  // 风来。又一段。
  EXPECT_EQ(p["chapters"][2]["headingWords"], 5);
  // The total counts body words only: 11 in the prologue line, then 3, 7 and 3, with headings left
  // out.
  EXPECT_EQ(p["totalWords"], 11 + 3 + 7 + 3);

  // The lines of chapter 2 to split at, and a merged range's count.
  Json ls = call(*app, "import_preview_lines", {{"previewId", p["previewId"]}, {"from", 5}, {"to", 7}});
  EXPECT_EQ(ls["lines"][1], (Json{{"n", 6}, {"text", "又一段。"}}));
  Json merged = call(*app, "import_preview_lines",
                     {{"previewId", p["previewId"]}, {"from", 3}, {"to", 7}, {"withLines", false}});
  EXPECT_EQ(merged["words"], 3 + 5 + 7);
  EXPECT_TRUE(merged["lines"].empty());

  // Renamed prologue, chapter 1 dropped, chapter 2 split at line 6 and its
  // second half merged with chapter 3 (whose heading becomes text).
  const Json plan = {{"volumes", {{{"title", "第一卷 下山"}}}},
                     {"chapters",
                      {{{"title", "简介"}, {"volume", nullptr}, {"from", 0}, {"to", 1}},
                       {{"title", "第二章 云涌"}, {"volume", 0}, {"from", 5}, {"to", 6}},
                       {{"title", "又一段"}, {"volume", 0}, {"ranges", {{6, 7}, {7, 9}}}}}}};
  Json done = call(*app, "commit_import", {{"previewId", p["previewId"]}, {"plan", plan}});
  EXPECT_EQ(done["title"], "雪夜");
  EXPECT_EQ(done["chapters"], 3);
  EXPECT_EQ(done["firstSeqNo"], 1);
  const Json rows = chapters(done["projectId"]);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["title"], "简介");
  EXPECT_TRUE(rows[0]["volume_id"].is_null());
  EXPECT_EQ(rows[1]["content"], "风来。");
  // The merged ranges join with \n, and the 第三章 heading line becomes plain text.
  EXPECT_EQ(rows[2]["content"], "又一段。\n第三章 废章\n删掉。");
  // Sequence numbers run 1, 2, 3 from firstSeqNo 1, in plan order.
  EXPECT_EQ(rows[2]["seq_no"], 3);
  // 12 is 又一段。 (4), plus 第三章 废章 without its space (5), plus 删掉。 (3).
  EXPECT_EQ(rows[2]["word_count"], 12);
  // Imported chapters start as drafts.
  EXPECT_EQ(rows[2]["status"], "draft");
  const Json vols = call(*app, "list_volumes", {{"projectId", done["projectId"]}});
  ASSERT_EQ(vols.size(), 1u);
  // Volume index 0 in the plan maps to the id of the volume the commit created.
  EXPECT_EQ(rows[1]["volume_id"], vols[0]["id"]);
  // The preview is spent.
  EXPECT_EQ(callError(*app, "commit_import", {{"previewId", p["previewId"]}, {"plan", plan}}),
            "导入预览已失效，请重新选择文件");
}

TEST_F(ImportCommandTest, AppendsAfterTheLastChapterOfABook) {
  const std::string pid = call(*app, "create_project", {{"title", "旧书"}})["id"];
  call(*app, "create_volume", {{"projectId", pid}, {"title", "第一卷"}, {"seqNo", 1}});
  // This chapter's seqNo 7 makes the import start at 8, and the existing volume at seq 1 puts the
  // imported volume at 2.
  call(*app, "create_chapter", {{"projectId", pid}, {"title", "旧章"}, {"seqNo", 7}});
  Json p = preview("第二卷 再起\n第八章 新\n新的。\n");
  // The preview's own volumes and chapters are committed unchanged.
  Json plan = {{"volumes", p["volumes"]}, {"chapters", p["chapters"]}};
  Json done = call(*app, "commit_import", {{"previewId", p["previewId"]}, {"plan", plan}, {"projectId", pid}});
  // Appending keeps the existing book's title instead of one taken from the file.
  EXPECT_EQ(done["title"], "旧书");
  EXPECT_EQ(done["firstSeqNo"], 8);
  const Json rows = chapters(pid);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["title"], "第八章 新");
  EXPECT_EQ(rows[1]["content"], "新的。");
  const Json vols = call(*app, "list_volumes", {{"projectId", pid}});
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_EQ(vols[1]["seq_no"], 2);
  EXPECT_EQ(vols[1]["title"], "第二卷 再起");
}

TEST_F(ImportCommandTest, ABadPlanWritesNothing) {
  Json p = preview(kNovel);
  // Commits the given chapters with the preview's volumes, merging extra into the arguments, and
  // returns the refusal text.
  const auto bad = [&](const Json& chaptersIn, const Json& extra = Json::object()) {
    Json args = {{"previewId", p["previewId"]}, {"plan", {{"volumes", p["volumes"]}, {"chapters", chaptersIn}}}};
    args.update(extra);
    return callError(*app, "commit_import", args);
  };
  EXPECT_EQ(bad(Json::array()), "导入计划里没有章节，没有可导入的内容");
  // Chapter b runs to 99, well past the file's last line.
  EXPECT_EQ(bad({{{"title", "a"}, {"from", 0}, {"to", 1}}, {{"title", "b"}, {"from", 3}, {"to", 99}}}),
            "导入计划有误：第 2 个章节的行范围超出文件");
  // The plan carries only the preview's volumes, so volume index 5 does not exist.
  EXPECT_EQ(bad({{{"title", "a"}, {"from", 0}, {"to", 1}, {"volume", 5}}}), "导入计划有误：第 1 个章节所属的卷不存在");
  EXPECT_EQ(bad({{{"title", "a"}, {"from", 0}, {"to", 1}}}, {{"projectId", "nope"}}), "项目不存在: nope");
  // None of the refused commits wrote a project, chapter or volume.
  EXPECT_EQ(count("projects"), 0);
  EXPECT_EQ(count("chapters"), 0);
  EXPECT_EQ(count("volumes"), 0);
  // The preview survives a refused plan.
  EXPECT_EQ(call(*app, "import_preview_lines", {{"previewId", p["previewId"]}, {"from", 0}, {"to", 1}})["words"], 11);
  // An empty file is refused when previewed.
  EXPECT_EQ(callError(*app, "preview_import", {{"base64", toBase64("")}}), "文件是空的，没有可导入的内容");
  // An unknown uploadId is refused rather than starting a new upload.
  EXPECT_EQ(callError(*app, "upload_import_part", {{"uploadId", "gone"}, {"base64", "YQ=="}}),
            "上传已失效，请重新选择文件");
}

}  // namespace
}  // namespace qn
