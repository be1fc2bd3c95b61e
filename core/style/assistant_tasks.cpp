/*
 * Holds the task bodies for three style jobs, each run through a TaskContext that supplies
 * arguments, progress reporting and a cancel token. The jobs are designing or distilling a style
 * into the draft, rewriting one draft excerpt from feedback, and polishing the pipeline's waiting
 * generation result. A cancelled assistant call becomes cancelledError and skips the failure
 * toast. The polish job copies the shared generation store under its mutex, releases it for the
 * slow request, and relocks it to check that nothing changed before storing the result.
 */
#include "style/assistant_tasks.h"

#include "common/jstext.h"
#include "db/fields.h"
#include "kernel/events.h"
#include "assist/prompt_text.h"
#include "assist/task_store.h"
#include "style/active_style.h"
#include "style/assistants.h"
#include "style/style_draft.h"

namespace qn::style {

namespace {

constexpr const char* kBatchDescription = "在现有片段基础上按反馈再生成一批不同场景的候选片段";

}  // namespace

Result<Json> runStyleDesignJob(TaskContext& ctx) {
  App& app = ctx.app();
  const std::string mode = fields::text(ctx.args(), "mode");
  const std::string input = js::trim(fields::text(ctx.args(), "text"));
  // Only quick and distill require input; refine-batch runs with empty text.
  if (mode != "quick" && mode != "distill" && mode != "refine-batch") {
    return err("未知的风格生成方式: " + mode);
  }
  if (mode == "quick" && input.empty()) return err("请先描述想要的风格");
  if (mode == "distill" && input.empty()) return err("请先粘贴参考文本");
  const bool distill = mode == "distill";
  ctx.setProgress(mode, distill ? "正在蒸馏风格…" : "正在生成风格…");

  // Quick passes the input as the description with no feedback. Refine-batch passes the fixed
  // batch description and uses the input as feedback, or nullopt when it is blank.
  Result<AssistantAnswer> answer =
      distill ? distillStyle(app, input, ctx.cancelToken())
      : mode == "quick"
          ? designStyle(app, input, std::nullopt, ctx.cancelToken())
          : designStyle(app, kBatchDescription,
                        input.empty() ? std::nullopt : std::optional<std::string>(input), ctx.cancelToken());
  std::optional<Error> failure;
  // Cancellation returns early with no toast or notification. A successful answer with zero
  // excerpts is treated as a failure and reported like one.
  if (!answer.ok()) {
    if (answer.failure().isCancelled()) return cancelledError();
    failure = answer.takeError();
  } else if (answer->excerpts.empty()) {
    failure = err(kNoValidExcerpts);
  }
  if (failure) {
    publishToast(app, "风格生成失败：" + failure->message, "error");
    publishNotification(app, "风格生成失败", failure->message, "style");
    return std::move(*failure);
  }

  // The reply's draft and draftKey are copied from the view this merge returns.
  const Json view = mergeIntoDraft(app, *answer);
  const std::string n = std::to_string(answer->excerpts.size());
  const std::string message = distill ? "蒸馏完成，新增 " + n + " 段范文" : "已生成 " + n + " 段候选片段";
  publishToast(app, message, "success");
  publishNotification(app, distill ? "风格蒸馏完成" : "风格生成完成", message + "，请回「风格工坊」查看",
                      "style");
  return Json{{"mode", mode},
              {"added", answer->excerpts.size()},
              {"message", message},
              {"draft", view["draft"]},
              {"draftKey", view["draftKey"]}};
}

Result<Json> runStyleRefineJob(TaskContext& ctx) {
  App& app = ctx.app();
  const std::string draftKey = fields::text(ctx.args(), "draftKey");
  const std::string excerptKey = fields::text(ctx.args(), "excerptKey");
  const std::string feedback = fields::text(ctx.args(), "feedback");
  if (js::isBlank(feedback)) return err("请先填写调整反馈");
  // A non-object result means the excerpt is no longer in the draft, so the job stops before
  // making any request.
  const Json excerpt = findExcerpt(app, draftKey, excerptKey);
  if (!excerpt.is_object()) return notFoundError("该片段已不在当前风格草稿中");
  ctx.setProgress("rewriting", "重写中…", Json{{"draftKey", draftKey}, {"excerptKey", excerptKey}});

  auto text = rewriteExcerpt(app, pipeline::field(excerpt, "scene"), pipeline::field(excerpt, "text"),
                             feedback, ctx.cancelToken());
  if (!text.ok()) {
    if (text.failure().isCancelled()) return cancelledError();
    publishToast(app, "重写失败：" + text.error(), "error");
    return text.takeError();
  }
  // The draft may have been closed, replaced or edited while the request ran.
  const bool applied = putExcerptText(app, draftKey, excerptKey, *text);
  // The text is returned even when applied is false, so the caller can still show it.
  return Json{{"draftKey", draftKey}, {"excerptKey", excerptKey}, {"text", *text}, {"applied", applied}};
}

Result<Json> runStylePolishJob(TaskContext& ctx) {
  App& app = ctx.app();
  const std::string projectId = fields::text(ctx.args(), "projectId");
  const auto state = pipeline::pipelineStateOf(app);

  // What the polish is made from: this run's waiting result, exactly.
  std::string source, chapterId;
  int64_t runStartedAt = 0;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    const pipeline::GenerationStore& g = state->generation;
    // Only a finished run that has a waiting result can be polished.
    if (g.running || !g.result) return err("没有待润色的生成结果");
    if (g.projectId != projectId) return err("该生成结果属于其他项目");
    source = *g.result;
    chapterId = g.chapterId;
    runStartedAt = g.startedAt;
  }
  QN_ASSIGN_OR_RETURN(std::optional<StyleTemplate> active, activeStyleFor(app, projectId));
  // With no active style this is an empty array, so the check below stops the job before active is
  // dereferenced.
  const Json excerpts = active ? active->excerpts : Json::array();
  if (!excerpts.is_array() || excerpts.empty()) return err("当前风格没有范文片段，无法润色");
  std::vector<std::string> rules;
  // Non-string and blank rules are skipped.
  if (const Json& r = active->hardRules; r.is_array()) {
    for (const auto& rule : r) {
      if (rule.is_string() && !js::isBlank(rule.get<std::string>())) rules.push_back(rule.get<std::string>());
    }
  }
  ctx.setProgress("polishing", "正在按风格润色…", Json{{"chapterId", chapterId}});

  auto polished = polishChapter(app, source, excerpts, rules, ctx.cancelToken());
  if (!polished.ok()) {
    if (polished.failure().isCancelled()) return cancelledError();
    return polished.takeError();
  }
  {
    std::lock_guard<std::mutex> lock(state->mu);
    pipeline::GenerationStore& g = state->generation;
    // All five fields must match. startedAt tells a rerun apart even when it produced identical
    // text.
    const bool same = !g.running && g.result && *g.result == source && g.startedAt == runStartedAt &&
                      g.chapterId == chapterId && g.projectId == projectId;
    if (!same) return conflictError("润色期间生成结果已变化（已应用、放弃或重新生成），本次润色结果已丢弃");
    // The polished text replaces the waiting result, so applying it later uses the polished
    // version.
    g.result = *polished;
  }
  return Json{{"chapterId", chapterId}, {"text", *polished}};
}

}  // namespace qn::style
