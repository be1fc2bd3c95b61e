// EPUB export read back part by part (zip layout, container, package
// document, navigation, chapter documents), then through the importer; and
// the options every format shares: a volume or a chapter range, and the
// heading form for titles that carry their own number.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "book/export.h"
#include "book/import_source.h"
#include "book/import_split.h"
#include "book/zip_fixture.h"
#include "common/base64.h"
#include "common/jstext.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;

// Decodes the "base64" field of an export answer; a failed decode records a test failure but still
// returns whatever bytes were written.
std::string bytesOf(const Json& out) {
  std::string bytes;
  EXPECT_TRUE(fromBase64(out["base64"].get<std::string>(), bytes));
  return bytes;
}

// A missing part or malformed XML records a failure and returns an empty document, so the checks
// that follow fail on empty values instead of stopping the test.
pugi::xml_document parse(const std::optional<std::string>& text, const std::string& what) {
  pugi::xml_document doc;
  EXPECT_TRUE(text.has_value()) << what << " missing";
  if (text) {
    const auto r = doc.load_buffer(text->data(), text->size());
    EXPECT_TRUE(r) << what << ": " << r.description();
  }
  return doc;
}

class EpubExportTest : public ::testing::Test {
 protected:
  // The project title holds '&' and '<' to exercise escaping. Chapter 0 sits in no volume and
  // starts with full-width indent spaces, chapter 1 has two paragraphs split by a blank line,
  // chapter 2 carries a \x01 control byte, and chapter 3, empty, is the only chapter of the second
  // volume.
  void SetUp() override {
    app = test::memoryApp();
    pid = call(*app, "create_project", {{"title", "雪夜 & <剑>"}})["id"];
    vol1 = call(*app, "create_volume", {{"projectId", pid}, {"title", "第一卷 下山"}, {"seqNo", 1}})["id"];
    vol2 = call(*app, "create_volume", {{"projectId", pid}, {"title", "第二卷 入世"}, {"seqNo", 2}})["id"];
    chapter(0, "楔子", "　　旧梦。", nullptr);
    chapter(1, "第一章 风起", "雪落。\n\n风来。", vol1);
    chapter(2, "第二章 云涌", "云起\x01时。", vol1);
    chapter(3, "第三章 雨落", "", vol2);
  }
  // The text is set by a second call, update_chapter, after create_chapter has made the chapter.
  void chapter(int64_t seq, const std::string& title, const std::string& content, const Json& volume) {
    Json c = call(*app, "create_chapter", {{"projectId", pid}, {"title", title}, {"seqNo", seq}, {"volumeId", volume}});
    call(*app, "update_chapter", {{"chapter", {{"id", c["id"]}, {"content", content}}}});
  }
  // Every export targets the fixture's project; `extra` adds or overrides the format, range and
  // heading options.
  Json exportBook(Json extra) {
    Json args = {{"projectId", pid}};
    args.update(extra);
    return call(*app, "export_book", args);
  }
  std::unique_ptr<App> app;
  std::string pid, vol1, vol2;
};

TEST_F(EpubExportTest, PackageHasEveryRequiredPartAndReadsBack) {
  const Json out = exportBook({{"format", "epub"}, {"author", "林 & 晚"}});
  EXPECT_EQ(out["mimeType"], "application/epub+zip");
  // The download name drops '<' and '>' from the title but keeps '&' and the spaces.
  EXPECT_EQ(out["fileName"], "雪夜 & 剑.epub");
  const std::string bytes = bytesOf(out);
  const auto entries = test::readZip(bytes);
  ASSERT_FALSE(entries.empty()) << "not a consistent zip";
  EXPECT_EQ(entries[0].name, "mimetype");
  EXPECT_TRUE(entries[0].stored);
  EXPECT_EQ(entries[0].data, "application/epub+zip");
  // The mimetype's bytes sit at offset 38 of the file, as readers sniff them.
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");
  // A zip local header is 30 fixed bytes followed by the name; "mimetype" is 8 bytes and carries
  // no extra field, so its content starts at 30 + 8 = 38.
  EXPECT_EQ(bytes.substr(38, 20), "application/epub+zip");

  // The package document is found the way readers find it, through the rootfile's full-path in the
  // container.
  auto container = parse(test::zipEntry(entries, "META-INF/container.xml"), "container");
  const std::string opfPath = container.select_node("//rootfile").node().attribute("full-path").value();
  EXPECT_EQ(opfPath, "OEBPS/content.opf");
  auto opf = parse(test::zipEntry(entries, opfPath), "package");
  const pugi::xml_node package = opf.child("package");
  EXPECT_STREQ(package.attribute("version").value(), "3.0");
  const pugi::xml_node md = package.child("metadata");
  // After parsing, the title reads back unescaped, which shows that '&' and '<' were escaped when
  // written.
  EXPECT_STREQ(md.child_value("dc:title"), "雪夜 & <剑>");
  EXPECT_STREQ(md.child_value("dc:creator"), "林 & 晚");
  EXPECT_STREQ(md.child_value("dc:language"), "zh-CN");
  EXPECT_EQ(std::string(md.child_value("dc:identifier")), "urn:uuid:" + pid);
  EXPECT_STREQ(md.find_child_by_attribute("meta", "property", "dcterms:modified").name(), "meta");

  // Every manifest item is in the zip; the spine reads title page then chapters.
  std::map<std::string, std::string> hrefs;
  // Manifest hrefs are relative to OEBPS/. Each XHTML item is also parsed, so any chapter written
  // as malformed XML fails here.
  for (pugi::xml_node item : package.child("manifest").children("item")) {
    const std::string href = std::string("OEBPS/") + item.attribute("href").value();
    EXPECT_TRUE(test::zipEntry(entries, href).has_value()) << href;
    hrefs[item.attribute("id").value()] = href;
    if (std::string(item.attribute("media-type").value()) == "application/xhtml+xml") parse(test::zipEntry(entries, href), href);
  }
  EXPECT_STREQ(package.child("manifest").find_child_by_attribute("item", "properties", "nav").attribute("href").value(),
               "nav.xhtml");
  std::vector<std::string> spine;
  // Spine entries name manifest ids, so each is mapped through the ids collected above to its path
  // in the zip.
  for (pugi::xml_node ref : package.child("spine").children("itemref")) spine.push_back(hrefs[ref.attribute("idref").value()]);
  // The chapter files are numbered by position (c0001 is chapter 0), and each volume page comes
  // just before that volume's first chapter.
  EXPECT_EQ(spine, (std::vector<std::string>{"OEBPS/title.xhtml", "OEBPS/text/c0001.xhtml", "OEBPS/text/v0001.xhtml",
                                             "OEBPS/text/c0002.xhtml", "OEBPS/text/c0003.xhtml", "OEBPS/text/v0002.xhtml",
                                             "OEBPS/text/c0004.xhtml"}));
  auto volumePage = parse(test::zipEntry(entries, "OEBPS/text/v0002.xhtml"), "volume page");
  EXPECT_STREQ(volumePage.select_node("//h1").node().child_value(), "第二卷 入世");

  // Navigation: the chapter in no volume, then each volume (a link to its
  // page) with its chapters.
  auto nav = parse(test::zipEntry(entries, "OEBPS/nav.xhtml"), "nav");
  const pugi::xml_node toc = nav.select_node("//nav[@epub:type='toc']/ol").node();
  std::vector<std::string> tree;
  // An entry with a nested list is a volume; it is shown in brackets and its chapters are indented
  // below it.
  for (pugi::xml_node li : toc.children("li")) {
    if (!li.child("ol")) tree.push_back(li.child_value("a"));
    if (li.child("ol")) {
      tree.push_back(std::string("[") + li.child_value("a") + "]");
      for (pugi::xml_node sub : li.child("ol").children("li")) tree.push_back("  " + std::string(sub.child_value("a")));
    }
  }
  EXPECT_EQ(tree, (std::vector<std::string>{"楔子", "[第一卷 下山]", "  第一章 风起", "  第二章 云涌", "[第二卷 入世]",
                                            "  第三章 雨落"}));

  // c0002 holds chapter 1. The blank line between its two lines gives two paragraphs and no empty
  // one.
  auto ch1 = parse(test::zipEntry(entries, "OEBPS/text/c0002.xhtml"), "chapter");
  const pugi::xml_node section = ch1.select_node("//section").node();
  EXPECT_STREQ(section.child_value("h2"), "第一章 风起");
  std::vector<std::string> paras;
  for (pugi::xml_node p : section.children("p")) paras.push_back(p.child_value());
  EXPECT_EQ(paras, (std::vector<std::string>{"雪落。", "风来。"}));
  EXPECT_NE(test::zipEntry(entries, "OEBPS/style.css")->find("text-indent: 2em"), std::string::npos);

  // The importer reads it back into the same volumes and chapters.
  auto src = book::readImportSource(bytes, "x.epub", "");
  ASSERT_TRUE(src.ok()) << src.error();
  const auto plan = book::splitBook(src->lines);
  std::vector<std::string> titles;
  for (const auto& c : plan.chapters) titles.push_back(std::to_string(c.volume) + " " + c.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"-1 楔子", "0 第一章 风起", "0 第二章 云涌", "1 第三章 雨落"}));
  EXPECT_EQ(book::bodyText(src->lines, plan.chapters[2].from, plan.chapters[2].to), "云起时。");
}

// The expected counts follow from the fixture. The first volume holds chapters 1 and 2, seq 1 to 3
// takes three chapters, from 3 on takes only chapter 3, and the first volume with toSeq 1 leaves
// chapter 1 alone.
TEST_F(EpubExportTest, VolumeAndRangeSelectChaptersInEveryFormat) {
  const struct {
    const char* what;
    Json args;
    int chapters;
  } cases[] = {
      {"volume", {{"volumeId", vol1}}, 2},
      {"range", {{"fromSeq", 1}, {"toSeq", 3}}, 3},
      {"from only", {{"fromSeq", 3}}, 1},
      {"volume and range", {{"volumeId", vol1}, {"toSeq", 1}}, 1},
  };
  for (const char* format : {"txt", "docx", "epub"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(format) + " " + c.what);
      Json args = c.args;
      args["format"] = format;
      EXPECT_EQ(exportBook(args)["chapters"], c.chapters);
    }
  }
  // The plain text starts with the title in 《》. The volume heading comes next, then the chapter
  // heading, and nothing follows because chapter 3 is empty.
  EXPECT_EQ(bytesOf(exportBook({{"format", "txt"}, {"volumeId", vol2}})), "《雪夜 & <剑>》\n\n第二卷 入世\n\n\n第三章 雨落\n\n\n");
  // A range that selects no chapter and a range whose start passes its end are refused with
  // different messages.
  EXPECT_EQ(callError(*app, "export_book", {{"projectId", pid}, {"format", "epub"}, {"fromSeq", 9}}), "没有可导出的章节");
  EXPECT_EQ(callError(*app, "export_book", {{"projectId", pid}, {"format", "txt"}, {"fromSeq", 3}, {"toSeq", 1}}),
            "导出范围有误：起始章号大于结束章号");
}

// In Number mode a title is prefixed with "第7章 " unless it already begins with a chapter number
// followed by a space or its end, or is a front-matter title. Title mode prints the title bare,
// except that a blank title keeps the number.
TEST(ExportHeadings, ATitleThatCarriesItsNumberIsNotNumberedAgain) {
  using book::HeadingMode;
  const struct {
    const char* title;
    const char* number;  // HeadingMode::Number
    const char* title_;  // HeadingMode::Title
  } cases[] = {
      {"第一章 鄭伯克段於鄢", "第一章 鄭伯克段於鄢", "第一章 鄭伯克段於鄢"},
      {"第二百二十二章 夜渡", "第二百二十二章 夜渡", "第二百二十二章 夜渡"},
      {"第1章", "第1章", "第1章"},
      {"第１２回　雪夜", "第１２回　雪夜", "第１２回　雪夜"},
      {"Chapter 3: Dawn", "Chapter 3: Dawn", "Chapter 3: Dawn"},
      {"楔子", "楔子", "楔子"},
      {"前言", "前言", "前言"},
      {"夜渡", "第7章 夜渡", "夜渡"},
      {"第五章节课", "第7章 第五章节课", "第五章节课"},    // a word, not a number
      {"第一章 他走了。", "第7章 第一章 他走了。", "第一章 他走了。"},  // a sentence
      {"第三卷 入世", "第7章 第三卷 入世", "第三卷 入世"},  // would read back as a volume
      {"  ", "第7章   ", "第7章   "},                     // blank: the number stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Here the chapter is in no volume and its seqNo 7 gives the number in the generated headings.
    const book::ExportChapter ch{7, c.title, ""};
    EXPECT_EQ(book::chapterHeading(ch, HeadingMode::Number), c.number);
    EXPECT_EQ(book::chapterHeading(ch, HeadingMode::Title), c.title_);
  }
  const struct {
    const char* title;
    const char* number;
    const char* title_;
  } volumes[] = {
      {"第一卷 下山", "第一卷 下山", "第一卷 下山"},
      {"卷三", "卷三", "卷三"},
      {"下山", "第2卷 下山", "下山"},
      {"", "第2卷", "第2卷"},
  };
  for (const auto& v : volumes) {
    SCOPED_TRACE(v.title);
    // The sixth field, 2, is the number a generated volume heading uses ("第2卷"). A title that
    // already names its volume ("卷三") is left alone.
    const book::ExportChapter ch{7, "夜渡", "", v.title, "v", 2};
    EXPECT_EQ(book::volumeHeading(ch, HeadingMode::Number), v.number);
    EXPECT_EQ(book::volumeHeading(ch, HeadingMode::Title), v.title_);
  }
  // A chapter without a volume has no volume heading at all.
  EXPECT_EQ(book::volumeHeading(book::ExportChapter{7, "夜渡", ""}), "");  // in no volume
}

TEST_F(EpubExportTest, TitleHeadingsWhenTheAuthorAsks) {
  // Chapter 4's title carries no number, so the default heading has to make one.
  chapter(4, "归来", "完。", vol2);
  // In the export the generated number takes the form the book's other titles use (第四章, not 第4章).
  EXPECT_EQ(bytesOf(exportBook({{"format", "txt"}, {"fromSeq", 3}})),
            "《雪夜 & <剑>》\n\n第二卷 入世\n\n\n第三章 雨落\n\n\n\n\n第四章 归来\n\n完。\n");  // the book's numerals
  EXPECT_EQ(bytesOf(exportBook({{"format", "txt"}, {"headingMode", "title"}, {"fromSeq", 3}})),
            "《雪夜 & <剑>》\n\n第二卷 入世\n\n\n第三章 雨落\n\n\n\n\n归来\n\n完。\n");
  const auto nav = test::zipEntry(test::readZip(bytesOf(exportBook({{"format", "epub"}, {"headingMode", "title"}}))),
                                  "OEBPS/nav.xhtml");
  // With title headings the navigation label is the bare title too.
  EXPECT_NE(nav->find(">归来</a>"), std::string::npos);
  // An unknown heading mode is refused, and the message names it.
  EXPECT_EQ(callError(*app, "export_book", {{"projectId", pid}, {"format", "txt"}, {"headingMode", "x"}}),
            "未知的标题样式: x");
}


// A book file as authors keep them, imported, exported in each format and
// imported again: the same title, volumes, chapter titles and text (Word
// and EPUB keep paragraphs, not the blank lines between them nor the
// indent their style sheets make).
TEST(ExportRoundTrip, ImportExportImportKeepsVolumesTitlesAndText) {
  auto app = test::memoryApp();
  // The first line in 《》 becomes the book title. The lines before the first volume heading become
  // a chapter in no volume, "卷二" is read as a volume, and "番外 一" is read as a chapter.
  const std::string file =
      "《古文观止》\n作者：吴楚材\n\n凡例一则。\n"
      "第一卷 周文\n第一章 郑伯克段于鄢\n　　初，郑武公娶于申。\n\n　　遂为母子如初。\n"
      "第二章 周郑交质\n郑武公、庄公为平王卿士。\n"
      "卷二 秦文\n第三章 司马错论伐蜀\n司马错与张仪争论于秦惠王前。\n"
      "番外 一\n后话 & <尾>。\n";
  // Previews the file and commits its plan unchanged, so the result reflects only what the import
  // detected.
  const auto importBook = [&](const std::string& bytes, const std::string& name) {
    const Json p = call(*app, "preview_import", {{"base64", toBase64(bytes)}, {"fileName", name}});
    const Json plan = {{"volumes", p["volumes"]}, {"chapters", p["chapters"]}};
    return call(*app, "commit_import", {{"previewId", p["previewId"]}, {"plan", plan}});
  };
  // Volume, title and text of each chapter in order; `paragraphs` keeps
  // the text's non-blank lines, trimmed.
  const auto shape = [&](const std::string& projectId, bool paragraphs) {
    std::map<std::string, std::string> volumes;
    for (const auto& v : call(*app, "list_volumes", {{"projectId", projectId}})) volumes[v["id"]] = v["title"];
    std::vector<std::string> out;
    for (const auto& c : call(*app, "list_chapters", {{"projectId", projectId}})) {
      std::string text = c["content"];
      if (paragraphs) {
        std::string kept;
        for (const auto& line : book::splitLines(text)) {
          if (!js::isBlank(line.text)) kept += (kept.empty() ? "" : "\n") + js::trim(line.text);
        }
        text = kept;
      }
      // "-" stands for a chapter in no volume; the three parts are joined with '|'.
      out.push_back((c["volume_id"].is_string() ? volumes[c["volume_id"]] : "-") + "|" + c["title"].get<std::string>() +
                    "|" + text);
    }
    return out;
  };

  const Json first = importBook(file, "guwen.txt");
  EXPECT_EQ(first["title"], "古文观止");
  EXPECT_EQ(first["volumes"], 2);
  // The front chapter is titled 前言 and holds every line between the book title and the first
  // volume, the author line included.
  const std::vector<std::string> expected = {
      "-|前言|作者：吴楚材\n\n凡例一则。",
      "第一卷 周文|第一章 郑伯克段于鄢|　　初，郑武公娶于申。\n\n　　遂为母子如初。",
      "第一卷 周文|第二章 周郑交质|郑武公、庄公为平王卿士。",
      "卷二 秦文|第三章 司马错论伐蜀|司马错与张仪争论于秦惠王前。",
      "卷二 秦文|番外 一|后话 & <尾>。",
  };
  ASSERT_EQ(shape(first["projectId"], false), expected);

  // Each format is compared with the first import of the same project. The plain text must match
  // line for line, blank lines and indents included.
  for (const char* format : {"txt", "docx", "epub"}) {
    SCOPED_TRACE(format);
    const Json out = call(*app, "export_book", {{"projectId", first["projectId"]}, {"format", format}});
    const Json again = importBook(bytesOf(out), std::string("back.") + format);
    EXPECT_EQ(again["title"], "古文观止");
    const bool paragraphs = std::string(format) != "txt";
    EXPECT_EQ(shape(again["projectId"], paragraphs), shape(first["projectId"], paragraphs));
  }
}

}  // namespace
}  // namespace qn
