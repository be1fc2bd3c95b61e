// The pipeline's background jobs and the author's actions on their results.
//
// Jobs (run by the task runner, one per kind):
// - generation: {projectId, chapterId, outline?, keyDetails?, apply?} — the
//   stored chapter, with the outline and key details the author has in the
//   editor when given; the active provider's window, `recent_full_chapters`,
//   `deep_check_mode` and the project's style are read at the start. With
//   `apply` ("replace" or "append", for scripts on the command line) the
//   result is applied at the end as applyGeneration does;
// - rewrite: {projectId, chapterId, mode, start, end, instruction?,
//   content?} — the selection [start, end) in UTF-16 units of `content` (the
//   editor's text) or of the stored text.
//
// Actions take the project that is current in the page: a result is never
// applied (and never shown, see pipelineView) while another project is
// current. Before a chapter's text is overwritten a snapshot of it is
// saved; when that fails nothing is overwritten and the result is kept
// ("保存失败：…"). Appending loses nothing and goes ahead without one.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"
#include "kernel/tasks.h"

namespace qn::pipeline {

inline constexpr const char* kOtherProjectDiscarded =
    "该生成结果属于其他项目，已丢弃以防剧情串台。请回到原项目重新生成。";

Result<Json> runGenerationJob(TaskContext& ctx);
Result<Json> runRewriteJob(TaskContext& ctx);

// mode "replace" or "append". Returns {chapter, content, message}. The
// stored text is read, snapshotted and replaced in one transaction; with a
// base revision (the one the page's editor rests on) a chapter changed
// since is refused as a stale write (db/revisions.h) and nothing changes.
Result<Json> applyGeneration(App& app, const std::string& currentProjectId, const std::string& mode,
                             std::optional<int64_t> baseRevision);

// The text streamed before a cancellation or failure becomes the result.
Result<Json> adoptPartialGeneration(App& app, const std::string& currentProjectId);

// Puts the rewrite result in place of the selected passage of `content`
// (the editor's text) or of the stored text. Returns {chapter, content,
// range}, range being where the result now stands (UTF-16). One
// transaction with the same base-revision check as applyGeneration; the
// editor's text is accepted only on the revision it rests on.
Result<Json> applyRewrite(App& app, const std::string& currentProjectId,
                          const std::string& chapterId, const std::optional<std::string>& content,
                          std::optional<int64_t> baseRevision);

Status clearRewrite(App& app);

// {generation, rewrite}: each store's view, hidden when its project is not
// the current one (or no project is current).
Json pipelineView(App& app, const std::optional<std::string>& currentProjectId);

}  // namespace qn::pipeline
