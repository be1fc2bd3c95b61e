// export_book {projectId, format: "txt"|"docx", finalOnly?}: the file of a
// book as the page offers it for download —
//   {fileName, mimeType, base64, chapters}
// — chapters read fresh in seq_no order, only the final ones with
// finalOnly. Fails with "没有可导出的章节" when none remains.
#include "book/export.h"
#include "common/base64.h"
#include "db/fields.h"
#include "host/commands.h"

namespace qn {

namespace {

Result<Json> exportBook(App& app, const Json& args) {
  const std::string projectId = args.at("projectId").get<std::string>();
  const std::string format = args.at("format").get<std::string>();
  const bool finalOnly = fields::boolOr(args, "finalOnly", false);
  if (format != "txt" && format != "docx") return err("未知的导出格式: " + format);

  QN_ASSIGN_OR_RETURN(Json project, queryFirst(*app.db, "SELECT id, title FROM projects WHERE id=?1", {projectId}));
  if (!project.is_object()) return err("项目不存在: " + projectId);
  QN_ASSIGN_OR_RETURN(Json rows, queryRows(*app.db,
                                           "SELECT seq_no, title, content, status FROM chapters "
                                           "WHERE project_id=?1 ORDER BY seq_no, id",
                                           {projectId}));
  std::vector<book::ExportChapter> chapters;
  for (const auto& r : rows) {
    if (finalOnly && fields::text(r, "status") != "final") continue;
    book::ExportChapter c;
    c.seqNo = r.value("seq_no", int64_t{0});
    c.title = fields::text(r, "title");
    c.content = fields::text(r, "content");
    chapters.push_back(std::move(c));
  }
  if (chapters.empty()) return err(book::kNothingToExport);

  const std::string title = fields::text(project, "title");
  std::string bytes;
  if (format == "txt") {
    bytes = book::exportPlainText(title, chapters);
  } else {
    QN_ASSIGN_OR_RETURN(bytes, book::exportDocx(title, chapters));
  }
  return Json{{"fileName", book::cleanFileName(title, format)},
              {"mimeType", format == "txt" ? "text/plain;charset=utf-8" : book::kDocxMime},
              {"base64", toBase64(bytes)},
              {"chapters", chapters.size()}};
}

}  // namespace

void registerExportCommands(CommandRegistry& r) {
  r.add({"export_book",
         {{"projectId", ArgType::String}, {"format", ArgType::String}, {"finalOnly", ArgType::Boolean, true}},
         true, exportBook});
}

}  // namespace qn
