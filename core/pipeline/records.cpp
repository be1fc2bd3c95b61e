#include "pipeline/records.h"

#include "kernel/commands.h"

namespace qn::pipeline {

Result<Json> invoke(App& app, const std::string& command, const Json& args) {
  return commandRegistry().invoke(app, command, args);
}

Result<std::vector<Json>> listForProject(App& app, const std::string& command,
                                         const std::string& projectId) {
  QN_ASSIGN_OR_RETURN(Json rows, invoke(app, command, Json{{"projectId", projectId}}));
  std::vector<Json> out;
  if (rows.is_array()) {
    out.reserve(rows.size());
    for (auto& r : rows) out.push_back(std::move(r));
  }
  return out;
}

Result<Json> loadChapter(App& app, const std::string& chapterId) {
  QN_ASSIGN_OR_RETURN(Json row, invoke(app, "get_chapter", Json{{"id", chapterId}}));
  if (!row.is_object()) return err("章节不存在: " + chapterId);
  return row;
}

Status saveSnapshot(App& app, const std::string& projectId, const std::string& chapterId,
                    const std::string& content, const std::string& label) {
  Json snap{{"project_id", projectId}, {"chapter_id", chapterId}, {"content", content},
            {"label", label}};
  QN_TRY(invoke(app, "create_snapshot", Json{{"snap", std::move(snap)}}));
  return okStatus();
}

Result<Json> saveChapterContent(App& app, const std::string& chapterId, const std::string& content) {
  return invoke(app, "update_chapter", Json{{"chapter", Json{{"id", chapterId}, {"content", content}}}});
}

}  // namespace qn::pipeline
