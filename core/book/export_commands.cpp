// export_book {projectId, format: "txt"|"docx"|"epub", finalOnly?, volumeId?,
//              fromSeq?, toSeq?, headingMode?: "number"|"title", author?}:
// the file of a book as the page offers it for download —
//   {fileName, mimeType, base64, chapters}
// — chapters read fresh in seq_no order; only the final ones with
// finalOnly, only one volume's with volumeId, only those numbered
// fromSeq..toSeq (both included) with a range. Fails with "没有可导出的章节"
// when none remains.
#include "book/export_book.h"
#include "book/export.h"
#include <climits>

#include "common/base64.h"
#include "common/ids.h"
#include "db/book_store.h"
#include "db/fields.h"
#include "kernel/commands.h"
#include "kernel/tasks.h"

namespace qn {

namespace {

// The file of the chapters chosen, in the format asked for.
Result<book::ExportedFile> writeFile(App& app, const Project& project, const std::string& format, bool finalOnly,
                                     const std::string& volumeId, int64_t fromSeq, int64_t toSeq,
                                     book::ExportOptions opts);

}  // namespace

Result<book::ExportedFile> book::exportBookFile(App& app, const Json& args) {
  const std::string projectId = args.at("projectId").get<std::string>();
  const std::string format = args.at("format").get<std::string>();
  const bool finalOnly = fields::boolOr(args, "finalOnly", false);
  if (format != "txt" && format != "docx" && format != "epub") return invalidArgumentError("未知的导出格式: " + format);
  const std::string volumeId = fields::text(args, "volumeId");
  const bool hasFrom = args.contains("fromSeq") && !args.at("fromSeq").is_null();
  const bool hasTo = args.contains("toSeq") && !args.at("toSeq").is_null();
  const int64_t fromSeq = hasFrom ? args.at("fromSeq").get<int64_t>() : INT64_MIN;
  const int64_t toSeq = hasTo ? args.at("toSeq").get<int64_t>() : INT64_MAX;
  if (fromSeq > toSeq) return err("导出范围有误：起始章号大于结束章号");
  book::ExportOptions opts;
  const std::string headingMode = fields::text(args, "headingMode");
  if (headingMode == "title") {
    opts.heading = book::HeadingMode::Title;
  } else if (!headingMode.empty() && headingMode != "number") {
    return err("未知的标题样式: " + headingMode);
  }
  opts.author = fields::text(args, "author");

  QN_ASSIGN_OR_RETURN(std::optional<Project> project, store::getProject(*app.db, projectId));
  if (!project) return notFoundError("项目不存在: " + projectId);
  // A long book's Word or EPUB file takes a while: the export shows among
  // the running jobs until it is written.
  TrackedWork track(app, "export", projectId, "writing", "正在导出《" + project->title + "》…");
  auto file = writeFile(app, *project, format, finalOnly, volumeId, fromSeq, toSeq, opts);
  if (!file.ok()) {
    track.failed(file.failure());
    return file.takeError();
  }
  track.done(Json{{"fileName", file->fileName}, {"chapters", file->chapters}, {"format", format}});
  return file;
}

namespace {

Result<book::ExportedFile> writeFile(App& app, const Project& project, const std::string& format, bool finalOnly,
                                     const std::string& volumeId, int64_t fromSeq, int64_t toSeq,
                                     book::ExportOptions opts) {
  const std::string& projectId = project.id;
  QN_ASSIGN_OR_RETURN(std::vector<store::ExportRow> rows, store::listExportRows(*app.db, projectId));
  std::vector<book::ExportChapter> chapters;
  for (auto& r : rows) {
    if (finalOnly && r.status != "final") continue;
    if (r.seqNo < fromSeq || r.seqNo > toSeq) continue;
    if (!volumeId.empty() && r.volumeId.value_or("") != volumeId) continue;
    book::ExportChapter c;
    c.seqNo = r.seqNo;
    c.title = std::move(r.title);
    c.content = std::move(r.content);
    // A chapter pointing at a volume that is gone counts as in no volume.
    if (r.volumeTitle) {
      c.volumeId = r.volumeId.value_or("");
      c.volumeTitle = std::move(*r.volumeTitle);
      c.volumeSeqNo = r.volumeSeqNo;
    }
    chapters.push_back(std::move(c));
  }
  if (chapters.empty()) return err(book::kNothingToExport);

  const std::string title = project.title;
  opts.identifier = projectId;
  opts.modifiedMs = nowMs();
  std::string bytes;
  const char* mime = "text/plain;charset=utf-8";
  if (format == "txt") {
    bytes = book::exportPlainText(title, chapters, opts);
  } else if (format == "docx") {
    QN_ASSIGN_OR_RETURN(bytes, book::exportDocx(title, chapters, opts));
    mime = book::kDocxMime;
  } else {
    QN_ASSIGN_OR_RETURN(bytes, book::exportEpub(title, chapters, opts));
    mime = book::kEpubMime;
  }
  return book::ExportedFile{book::cleanFileName(title, format), mime, std::move(bytes), chapters.size()};
}

Result<Json> exportBook(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(book::ExportedFile file, book::exportBookFile(app, args));
  return Json{{"fileName", std::move(file.fileName)},
              {"mimeType", std::move(file.mimeType)},
              {"base64", toBase64(file.bytes)},
              {"chapters", file.chapters}};
}

}  // namespace

void registerExportCommands(CommandRegistry& r) {
  r.add({.name = "export_book",
         .args = {{"projectId", ArgType::String},
          {"format", ArgType::String},
          {"finalOnly", ArgType::Boolean, true},
          {"volumeId", ArgType::String, true},
          {"fromSeq", ArgType::Integer, true},
          {"toSeq", ArgType::Integer, true},
          {"headingMode", ArgType::String, true},
          {"author", ArgType::String, true}}, .handler = exportBook});
}

}  // namespace qn
