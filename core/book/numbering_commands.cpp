// next_chapter_title {projectId, volumeId?} → {title, seqNo}: the default
// title and place of a chapter the author adds at the end of the book (in
// that volume), numbered the book's own way (book/numbering.h). The title is
// "" in a book whose titles carry no number.
#include <algorithm>

#include "book/numbering.h"
#include "db/book_store.h"
#include "db/fields.h"
#include "kernel/commands.h"

namespace qn {

namespace {

Result<Json> nextChapterTitleCommand(App& app, const Json& args) {
  const std::string projectId = args.at("projectId").get<std::string>();
  const std::string volumeId = fields::text(args, "volumeId");
  QN_ASSIGN_OR_RETURN(std::optional<Project> project, store::getProject(*app.db, projectId));
  if (!project) return notFoundError("项目不存在: " + projectId);
  QN_ASSIGN_OR_RETURN(std::vector<store::ChapterHead> heads, store::listChapterHeads(*app.db, projectId));
  std::vector<book::TitledChapter> chapters;
  chapters.reserve(heads.size());
  int64_t lastSeq = 0;
  for (auto& h : heads) {
    lastSeq = std::max(lastSeq, h.seqNo);
    chapters.push_back({std::move(h.title), h.volumeId.value_or("")});
  }
  return Json{{"title", book::newChapterTitle(chapters, volumeId)}, {"seqNo", lastSeq + 1}};
}

}  // namespace

void registerNumberingCommands(CommandRegistry& r) {
  r.add({.name = "next_chapter_title",
         .args = {{"projectId", ArgType::String}, {"volumeId", ArgType::String, true}},
         .handler = nextChapterTitleCommand});
}

}  // namespace qn
