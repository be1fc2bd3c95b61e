// Bringing a whole book in, in three steps the page drives:
//
//   upload_import_part {uploadId?, base64}      → {uploadId, bytes}
//       the file's bytes in pieces (the bridge caps one request's body);
//       more than 200 MB in all is refused and the upload dropped.
//   preview_import {uploadId? | base64?, fileName?, encoding?}
//       → {previewId, format, encoding, encodingLabel, encodings, title, author,
//          lineCount, totalWords, volumes: [{title}],
//          chapters: [{title, volume, from, to, words, headingWords, prologue}]}
//       reads and splits the file; the text stays here under previewId, the
//       answer carries titles, line ranges and counts only.
//   import_preview_lines {previewId, from, to, withLines?}
//       → {words, lines: [{n, text}]} — a range's count after an edit, and
//       the lines the author picks a split point from (at most 3,000).
//   commit_import {previewId, plan: {volumes, chapters}, projectId?, title?}
//       → {projectId, title, volumes, chapters, firstSeqNo}
//       writes the author's edited plan — chapters as {title, volume, from,
//       to} over the preview's lines, or {title, volume, ranges: [[from, to],
//       …]} for chapters merged from several pieces — as a new book (title)
//       or after the
//       last chapter of an existing one (projectId), in one transaction.
//
// Counts are countWords, the "N 字" the page shows; the stored word_count is
// the core's non-blank count, as for any chapter.
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "book/import_source.h"
#include "book/import_store.h"
#include "book/import_split.h"
#include "common/base64.h"
#include "common/ids.h"
#include "common/jstext.h"
#include "common/utf8.h"
#include "db/book_store.h"
#include "db/fields.h"
#include "kernel/commands.h"
#include "common/text_measures.h"

namespace qn {

namespace {

constexpr const char* kPreviewGone = "导入预览已失效，请重新选择文件";
constexpr size_t kKeptPreviews = 2;
constexpr size_t kKeptUploads = 2;
constexpr size_t kMaxLinesShown = 3000;

using book::ImportPreview;
using book::ImportStore;

std::shared_ptr<ImportPreview> findPreview(App& app, const std::string& id) {
  auto store = app.imports;
  std::lock_guard<std::mutex> lock(store->mu);
  for (const auto& p : store->previews) {
    if (p->id == id) return p;
  }
  return nullptr;
}

Result<std::string> decodeBase64(const std::string& b64) {
  std::string bytes;
  if (!fromBase64(b64, bytes)) return err("文件数据不是有效的 Base64");
  return bytes;
}

Result<Json> uploadPart(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(std::string bytes, decodeBase64(args.at("base64").get<std::string>()));
  std::string id = fields::text(args, "uploadId");
  auto store = app.imports;
  std::lock_guard<std::mutex> lock(store->mu);
  auto it = store->uploads.begin();
  while (it != store->uploads.end() && it->first != id) ++it;
  if (it == store->uploads.end()) {
    if (!id.empty()) return notFoundError("上传已失效，请重新选择文件");
    id = newUuid();
    store->uploads.emplace_back(id, std::string());
    while (store->uploads.size() > kKeptUploads) store->uploads.pop_front();
    it = std::prev(store->uploads.end());
  }
  if (it->second.size() + bytes.size() > book::kImportMaxBytes) {
    store->uploads.erase(it);
    return err("文件超过 200 MB，无法导入");
  }
  it->second += bytes;
  return Json{{"uploadId", id}, {"bytes", it->second.size()}};
}

Json encodingChoices() {
  Json out = Json::array();
  for (auto e : {book::TextEncoding::Utf8, book::TextEncoding::Utf8Bom, book::TextEncoding::Utf16Le,
                 book::TextEncoding::Utf16Be, book::TextEncoding::Gb18030}) {
    out.push_back({{"value", book::encodingName(e)}, {"label", book::encodingLabel(e)}});
  }
  return out;
}

Result<Json> previewImport(App& app, const Json& args) {
  std::string bytes;
  const std::string uploadId = fields::text(args, "uploadId");
  if (!uploadId.empty()) {
    auto store = app.imports;
    std::lock_guard<std::mutex> lock(store->mu);
    auto it = store->uploads.begin();
    while (it != store->uploads.end() && it->first != uploadId) ++it;
    if (it == store->uploads.end()) return notFoundError("上传已失效，请重新选择文件");
    bytes = std::move(it->second);
    store->uploads.erase(it);
  } else {
    QN_ASSIGN_OR_RETURN(bytes, decodeBase64(fields::text(args, "base64")));
  }
  const std::string fileName = fields::text(args, "fileName");
  QN_ASSIGN_OR_RETURN(book::ImportSource src,
                      book::readImportSource(bytes, fileName, fields::text(args, "encoding")));
  bytes = std::string();

  const book::ImportPlan plan = book::splitBook(src.lines);
  Json volumes = Json::array();
  for (const auto& v : plan.volumes) volumes.push_back({{"title", v.title}});
  Json chapters = Json::array();
  int64_t total = 0;
  for (const auto& c : plan.chapters) {
    const int64_t words = pipeline::countWords(book::bodyText(src.lines, c.from, c.to));
    const int64_t headingWords = c.prologue ? 0 : pipeline::countWords(src.lines[c.from - 1].text);
    total += words;
    chapters.push_back({{"title", c.title},
                        {"volume", c.volume},
                        {"from", c.from},
                        {"to", c.to},
                        {"words", words},
                        {"headingWords", headingWords},
                        {"prologue", c.prologue}});
  }

  auto preview = std::make_shared<ImportPreview>();
  preview->id = newUuid();
  preview->fileName = fileName;
  Json out{{"previewId", preview->id},
           {"fileName", fileName},
           {"format", src.format},
           {"encoding", src.encoding},
           {"encodingLabel", ""},
           {"encodings", encodingChoices()},
           {"title", src.title},
           {"author", src.author},
           {"lineCount", src.lines.size()},
           {"totalWords", total},
           {"volumes", std::move(volumes)},
           {"chapters", std::move(chapters)}};
  if (!src.encoding.empty()) out["encodingLabel"] = book::encodingLabel(*book::parseEncoding(src.encoding));
  preview->source = std::move(src);
  auto store = app.imports;
  std::lock_guard<std::mutex> lock(store->mu);
  store->previews.push_back(std::move(preview));
  while (store->previews.size() > kKeptPreviews) store->previews.pop_front();
  return out;
}

// A line range of the preview, checked.
Result<std::pair<size_t, size_t>> rangeOf(const Json& obj, size_t lineCount, const std::string& what) {
  const Json& f = obj.contains("from") ? obj.at("from") : Json();
  const Json& t = obj.contains("to") ? obj.at("to") : Json();
  if (!fields::isInt64(f) || !fields::isInt64(t)) return err("导入计划有误：" + what + "缺少行范围");
  const int64_t from = f.get<int64_t>();
  const int64_t to = t.get<int64_t>();
  if (to < from) return err("导入计划有误：" + what + "的行范围起止颠倒");
  if (from < 0 || static_cast<size_t>(to) > lineCount) return err("导入计划有误：" + what + "的行范围超出文件");
  return std::pair<size_t, size_t>{static_cast<size_t>(from), static_cast<size_t>(to)};
}

// A line range of the plan and the chapter (its index) that takes it.
struct Span {
  size_t from, to, chapter;
};

// Every line of the preview goes into at most one chapter: a plan whose
// ranges overlap is refused (a small plan repeating one range would write the
// book many times over). Empty ranges hold no line and overlap nothing.
Status checkNoOverlap(std::vector<Span> spans) {
  std::erase_if(spans, [](const Span& s) { return s.from == s.to; });
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.from != b.from ? a.from < b.from : a.chapter < b.chapter;
  });
  const Span* reach = nullptr;  // of the spans so far, the one ending last
  for (const Span& b : spans) {
    if (reach == nullptr || b.from >= reach->to) {
      if (reach == nullptr || b.to > reach->to) reach = &b;
      continue;
    }
    const auto [first, second] = std::minmax(reach->chapter, b.chapter);
    return err("导入计划有误：第 " + std::to_string(second + 1) + " 个章节的行范围与" +
               (first == second ? std::string("它自己的另一段") : "第 " + std::to_string(first + 1) + " 个章节") + "重叠");
  }
  return okStatus();
}

Result<Json> previewLines(App& app, const Json& args) {
  auto preview = findPreview(app, args.at("previewId").get<std::string>());
  if (!preview) return notFoundError(kPreviewGone);
  const auto& lines = preview->source.lines;
  QN_ASSIGN_OR_RETURN(auto range, rangeOf(args, lines.size(), "所选范围"));
  Json out{{"words", pipeline::countWords(book::bodyText(lines, range.first, range.second))}};
  Json rows = Json::array();
  if (fields::boolOr(args, "withLines", true)) {
    for (size_t i = range.first; i < range.second && rows.size() < kMaxLinesShown; ++i) {
      rows.push_back({{"n", i}, {"text", lines[i].text}});
    }
  }
  out["lines"] = std::move(rows);
  return out;
}

std::string fileStem(const std::string& fileName) {
  std::string name = fileName.substr(fileName.find_last_of("/\\") == std::string::npos
                                         ? 0
                                         : fileName.find_last_of("/\\") + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return js::trim(name);
}

Result<Json> commitImport(App& app, const Json& args) {
  auto preview = findPreview(app, args.at("previewId").get<std::string>());
  if (!preview) return notFoundError(kPreviewGone);
  const auto& lines = preview->source.lines;
  const Json& plan = args.at("plan");
  const Json volumesIn = plan.value("volumes", Json::array());
  const Json chaptersIn = plan.value("chapters", Json::array());
  if (!volumesIn.is_array() || !chaptersIn.is_array()) return err("导入计划有误：卷和章节须为列表");
  if (chaptersIn.empty()) return err("导入计划里没有章节，没有可导入的内容");

  // Checked in full before anything is written: first the ranges, then
  // the text they make.
  struct Row {
    std::string title;
    int64_t volume;
    std::vector<std::pair<size_t, size_t>> ranges;  // merged in order
    std::string content;
  };
  std::vector<Row> rows;
  std::vector<Span> spans;
  std::vector<bool> volumeUsed(volumesIn.size(), false);
  for (size_t i = 0; i < chaptersIn.size(); ++i) {
    const Json& c = chaptersIn[i];
    const std::string what = "第 " + std::to_string(i + 1) + " 个章节";
    if (!c.is_object()) return err("导入计划有误：" + what + "不是对象");
    Row row;
    // One range {from, to}, or several (a merge of chapters) in "ranges".
    if (c.contains("ranges") && c.at("ranges").is_array()) {
      if (c.at("ranges").empty()) return err("导入计划有误：" + what + "缺少行范围");
      for (const Json& r : c.at("ranges")) {
        if (!r.is_array() || r.size() != 2) return err("导入计划有误：" + what + "缺少行范围");
        QN_ASSIGN_OR_RETURN(auto range, rangeOf(Json{{"from", r[0]}, {"to", r[1]}}, lines.size(), what));
        row.ranges.push_back(range);
      }
    } else {
      QN_ASSIGN_OR_RETURN(auto range, rangeOf(c, lines.size(), what));
      row.ranges.push_back(range);
    }
    for (const auto& [from, to] : row.ranges) spans.push_back({from, to, i});
    int64_t volume = -1;
    if (c.contains("volume") && fields::isInt64(c.at("volume"))) volume = c.at("volume").get<int64_t>();
    if (volume >= static_cast<int64_t>(volumesIn.size())) return invalidArgumentError("导入计划有误：" + what + "所属的卷不存在");
    if (volume >= 0) volumeUsed[static_cast<size_t>(volume)] = true;
    row.volume = volume < 0 ? -1 : volume;
    row.title = js::trim(utf8::sanitize(fields::text(c, "title")));
    if (row.title.empty()) row.title = "未命名章节";
    rows.push_back(std::move(row));
  }
  QN_TRY(checkNoOverlap(spans));
  // With no line taken twice the text cannot outgrow the preview's; kept as
  // a bound of its own on what one plan may write.
  size_t previewBytes = 0, written = 0;
  for (const auto& l : lines) previewBytes += l.text.size() + 1;
  for (auto& row : rows) {
    for (const auto& [from, to] : row.ranges) {
      const std::string piece = book::bodyText(lines, from, to);
      if (!row.content.empty() && !piece.empty()) row.content += '\n';
      row.content += piece;
    }
    written += row.content.size();
    if (written > previewBytes) return err("导入计划有误：要写入的文字多于文件本身");
  }

  store::ImportBatch batch;
  batch.projectId = fields::text(args, "projectId");
  if (batch.projectId.empty()) {
    std::string title = js::trim(utf8::sanitize(fields::text(args, "title")));
    if (title.empty()) title = preview->source.title;
    if (title.empty()) title = fileStem(preview->fileName);
    if (title.empty()) title = "导入的书";
    batch.newBookTitle = std::move(title);
  }
  // A volume left without chapters is not written.
  std::vector<int64_t> volumeAt(volumesIn.size(), -1);
  for (size_t v = 0; v < volumesIn.size(); ++v) {
    if (!volumeUsed[v]) continue;
    std::string title = volumesIn[v].is_object() ? js::trim(utf8::sanitize(fields::text(volumesIn[v], "title"))) : "";
    if (title.empty()) title = "未命名卷";
    volumeAt[v] = static_cast<int64_t>(batch.volumeTitles.size());
    batch.volumeTitles.push_back(std::move(title));
  }
  for (auto& r : rows) {
    const int64_t volume = r.volume < 0 ? -1 : volumeAt[static_cast<size_t>(r.volume)];
    batch.chapters.push_back({std::move(r.title), std::move(r.content), volume});
  }
  QN_ASSIGN_OR_RETURN(store::ImportedBook book, store::appendImport(*app.db, batch));

  // The text is in the book now; the preview is not needed again.
  auto store = app.imports;
  {
    std::lock_guard<std::mutex> lock(store->mu);
    std::erase_if(store->previews, [&](const auto& p) { return p->id == preview->id; });
  }
  return Json{{"projectId", book.projectId},
              {"title", book.title},
              {"volumes", batch.volumeTitles.size()},
              {"chapters", batch.chapters.size()},
              {"firstSeqNo", book.firstSeqNo}};
}

}  // namespace

void registerImportCommands(CommandRegistry& r) {
  r.add({.name = "upload_import_part", .args = {{"uploadId", ArgType::String, true}, {"base64", ArgType::String}}, .usesDb = false, .handler = uploadPart});
  r.add({.name = "preview_import",
         .args = {{"uploadId", ArgType::String, true},
          {"base64", ArgType::String, true},
          {"fileName", ArgType::String, true},
          {"encoding", ArgType::String, true}},
         .usesDb = false,
         .handler = previewImport});
  r.add({.name = "import_preview_lines",
         .args = {{"previewId", ArgType::String},
          {"from", ArgType::Integer},
          {"to", ArgType::Integer},
          {"withLines", ArgType::Boolean, true}},
         .usesDb = false,
         .handler = previewLines});
  r.add({.name = "commit_import",
         .args = {{"previewId", ArgType::String},
          {"plan", ArgType::Object},
          {"projectId", ArgType::String, true},
          {"title", ArgType::String, true}},
         .handler = commitImport});
}

}  // namespace qn
