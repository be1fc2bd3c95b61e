/*
 * Drafts a chapter without saving it: the context is assembled, one streamed request writes the
 * text, and consistency checks judge that text. If any conflict is high severity, a single
 * correction request is sent and its answer is checked again. Every error passes through `fail`,
 * which turns a cancellation into a quiet idle state and reports anything else as an error. Each
 * request sizes its output with outputBudget, and all progress goes out through hooks.onProgress.
 */
#include "pipeline/generation.h"

#include "common/jstext.h"
#include "pipeline/output_budget.h"
#include "assist/prompt_text.h"

namespace qn::pipeline {

namespace {

constexpr const char* kEmptyAnswer = "模型未返回任何内容";

// Serialises conflicts for the final progress report's `conflicts` field.
Json conflictsJson(const std::vector<Conflict>& conflicts) {
  Json out = Json::array();
  for (const auto& c : conflicts) out.push_back(c.toJson());
  return out;
}

// One streamed chat request within the window; a blank answer is a failure.
Result<std::string> request(App& app, const std::vector<ChatMessage>& messages,
                                 int64_t window, double temperature, const GenerationHooks& hooks,
                                 const char* kind) {
  // Caps the output by what the window leaves after the messages, at most kGenerationMaxTokens; a
  // budget error ends the call before any request.
  auto budget = outputBudget(window, kGenerationMaxTokens, messages);
  if (!budget.ok()) return budget.takeError();
  ChatOptions opts;
  opts.temperature = temperature;
  opts.maxTokens = *budget;
  opts.onDelta = hooks.onDelta;
  opts.signal = hooks.signal;
  opts.usage.kind = kind;
  auto r = chatComplete(app, messages, opts);
  // A blank answer counts as a failure, so a blank correction keeps the first text and records
  // correctionError.
  if (r.ok() && js::isBlank(*r)) return serviceError(kEmptyAnswer);
  return r;
}

}  // namespace

// Appends the high-severity issues to the original prompt, numbered from 1; for example, two
// conflicts add the lines "1. …" and "2. …".
std::string correctionPrompt(const std::string& userPrompt, const std::vector<Conflict>& high) {
  std::vector<std::string> numbered;
  for (size_t i = 0; i < high.size(); ++i) {
    numbered.push_back(std::to_string(i + 1) + ". " + high[i].issue);
  }
  return userPrompt +
         "\n\n<<<一致性修正要求>>>\n你上一次的输出存在以下与设定矛盾之处，请重新撰写本章正文，务必消除这些矛盾：\n" +
         join(numbered, "\n") + "\n仍然只输出完整正文。";
}

Result<GenerationOutput> generateChapter(App& app, const GenerationInput& input,
                                              const GenerationHooks& hooks) {
  auto report = [&](const std::string& state, const std::string& message, const Json& extra) {
    if (hooks.onProgress) hooks.onProgress(state, message, extra);
  };
  // Every failure ends here: a cancellation quietly, anything else as an error.
  auto fail = [&](Error e) -> Result<GenerationOutput> {
    // The token is checked too, because a raised token can surface as some other error from the
    // request or the checks.
    if (e.isCancelled() || isCancelled(hooks.signal)) {
      report("idle", kCancelledMessage, Json::object());
      return cancelledError();
    }
    report("error", e.message, Json::object());
    return e;
  };

  report("retrieving", "正在组装上下文…", Json::object());
  ContextInput ci;
  ci.projectId = input.projectId;
  ci.chapterId = input.chapter.id;
  ci.outline = input.chapter.outline;
  ci.keyDetails = input.chapter.keyDetails;
  ci.recentFullChapters = input.recentFullChapters;
  ci.maxVecHits = 4;
  ci.totalContextTokens = input.totalContextTokens;
  ci.styleCardText = input.styleCardText;
  auto pkg = assembleContext(app, ci, hooks.signal);
  if (!pkg.ok()) return fail(pkg.takeError());
  GenerationOutput out;
  out.pkg = std::move(pkg.value());
  // Serialised once and attached to every later progress report.
  const Json pkgJson = out.pkg.toJson();

  report("generating", "正在生成正文…", Json{{"pkg", pkgJson}});
  const std::vector<ChatMessage> messages = {{"system", out.pkg.systemPrompt},
                                             {"user", out.pkg.userPrompt}};
  auto first = request(app, messages, input.totalContextTokens, kGenerationTemperature, hooks, "generation");
  if (!first.ok()) return fail(first.takeError());
  out.text = std::move(first.value());

  report("checking", "三路并行复核中（时间线 / 人物一致性 / 设定与伏笔）…", Json{{"pkg", pkgJson}});
  auto materials = loadCheckMaterials(app, input.projectId);
  if (!materials.ok()) return fail(materials.takeError());
  // The same options serve both the first check and the recheck.
  const CheckOptions checkOpts{hooks.signal, input.deepCheck};
  auto checked = runConsistencyChecks(app, *materials, out.text, checkOpts);
  if (!checked.ok()) return fail(checked.takeError());
  out.conflicts = std::move(checked->conflicts);
  out.checkDebug = std::move(checked->debug);

  // Only high-severity conflicts trigger a rewrite; the rest stay in `conflicts` unchanged.
  std::vector<Conflict> high;
  for (const auto& c : out.conflicts) {
    if (c.severity == "high") high.push_back(c);
  }
  if (!high.empty()) {
    report("generating", "发现 " + std::to_string(high.size()) + " 处矛盾，自动重写一次…",
           Json{{"pkg", pkgJson}});
    // Called before the second answer streams through the same onDelta.
    if (hooks.onStreamReset) hooks.onStreamReset();
    const std::vector<ChatMessage> fix = {{"system", out.pkg.systemPrompt},
                                          {"user", correctionPrompt(out.pkg.userPrompt, high)}};
    auto second = request(app, fix, input.totalContextTokens, kCorrectionTemperature, hooks, "correction");
    if (!second.ok()) {
      // A cancelled correction still ends the whole run; any other correction error keeps the
      // first text.
      if (second.failure().isCancelled() || isCancelled(hooks.signal)) {
        return fail(second.takeError());
      }
      // The first chapter stays, with its findings.
      out.correctionError = second.error();
    } else {
      out.text = std::move(second.value());
      out.retriedOnce = true;
      report("checking", "三路并行复核中（时间线 / 人物一致性 / 设定与伏笔）…", Json{{"pkg", pkgJson}});
      // The recheck replaces the findings, and no further rewrite follows even if high-severity
      // conflicts remain.
      auto rechecked = runConsistencyChecks(app, *materials, out.text, checkOpts);
      if (!rechecked.ok()) return fail(rechecked.takeError());
      out.conflicts = std::move(rechecked->conflicts);
      out.checkDebug = std::move(rechecked->debug);
    }
  }

  std::string message = "生成完成，请审阅";
  if (out.retriedOnce) message = "已自动重写一次并完成检查，请审阅";
  // A correction error overrides the other completion messages.
  if (out.correctionError) {
    message = "自动重写失败（" + *out.correctionError + "），已保留首次生成的正文，请审阅";
  }
  report("awaiting_review", message, Json{{"pkg", pkgJson}, {"conflicts", conflictsJson(out.conflicts)}});
  return out;
}

}  // namespace qn::pipeline
