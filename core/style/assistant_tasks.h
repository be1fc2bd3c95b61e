// The style assistants as background jobs (one job per kind):
//
// - style_design {mode, text?}: mode "quick" (text: the description),
//   "distill" (text: the reference text) or "refine-batch" (text: the
//   author's feedback, may be blank). The new passages go into the open
//   style draft, or open one (style_draft.h). A blank description or
//   reference ends the job without asking the model.
// - style_refine {draftKey, excerptKey, feedback}: rewrites one passage of
//   the draft; the text lands only in that passage of that draft, and is
//   dropped when either is gone by the time the answer arrives.
// - style_polish {projectId}: polishes the generation result waiting for
//   review in that project with the project's active style. The answer is
//   tied to the generation run and the exact text it was made from: it
//   replaces the result only while that same result is still waiting.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "kernel/tasks.h"

namespace qn::style {

inline constexpr const char* kNoValidExcerpts = "未生成有效片段，请重试或换一种描述";

Result<Json> runStyleDesignJob(TaskContext& ctx);
Result<Json> runStyleRefineJob(TaskContext& ctx);
Result<Json> runStylePolishJob(TaskContext& ctx);

}  // namespace qn::style
