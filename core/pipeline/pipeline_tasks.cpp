/*
 * Runs the chapter generation and passage rewrite jobs and applies their results to chapters. Each
 * job first replaces its slot in the shared pipeline state under the state's mutex, then streams
 * the model's text both into that slot and to the task, and on success leaves the finished text
 * there; a failure clears running and records the message, while a cancellation ends quietly. The
 * apply functions copy the result out under the mutex, release it, and write a snapshot and the
 * new body in one IMMEDIATE transaction under the database lock, clearing the slot only after that
 * commits. adoptPartialGeneration turns an interrupted stream into a result, and pipelineView
 * reports both slots, marking those owned by another project as hidden.
 */
#include "pipeline/pipeline_tasks.h"

#include "common/ids.h"
#include "common/jstext.h"
#include "db/book_store.h"
#include "db/fields.h"
#include "db/locked.h"
#include "db/record_json.h"
#include "db/revisions.h"
#include "db/transaction.h"
#include "kernel/events.h"
#include "pipeline/generation.h"
#include "assist/prompt_text.h"
#include "pipeline/records.h"
#include "pipeline/rewrite.h"
#include "pipeline/settings.h"
#include "assist/task_store.h"
#include "common/text_measures.h"
#include "style/active_style.h"

namespace qn::pipeline {

namespace {

// Prefix put before snapshot and write errors inside the apply transactions, so the author sees
// the failure as a failed save.
constexpr const char* kSaveFailed = "保存失败：";

using fields::optString;

Json conflictsJson(const std::vector<Conflict>& conflicts) {
  Json out = Json::array();
  for (const auto& c : conflicts) out.push_back(c.toJson());
  return out;
}

// Cuts s at the end of its trimmed view, so only trailing whitespace goes and leading whitespace
// stays; for example "  ab \n" becomes "  ab", and a blank string becomes empty.
std::string trimEnd(const std::string& s) {
  const std::string_view t = js::trimView(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

// The chapter of a job, checked to belong to the job's project.
Result<Chapter> chapterOfProject(App& app, const std::string& projectId, const std::string& chapterId) {
  QN_ASSIGN_OR_RETURN(Chapter chapter, loadChapter(app, chapterId));
  if (chapter.projectId != projectId) return err("该章节不属于当前项目: " + chapterId);
  return chapter;
}

struct GenerationSetup {
  GenerationInput input;
  std::string title;
};

// Overrides from the arguments are applied to the loaded chapter before the style lookup, so the
// style text is chosen with the outline and key details the model will actually see.
Result<GenerationSetup> prepareGeneration(App& app, const Json& args) {
  GenerationSetup s;
  s.input.projectId = args.at("projectId").get<std::string>();
  QN_ASSIGN_OR_RETURN(s.input.chapter,
                      chapterOfProject(app, s.input.projectId, args.at("chapterId").get<std::string>()));
  if (auto o = optString(args, "outline")) s.input.chapter.outline = *o;
  if (auto k = optString(args, "keyDetails")) s.input.chapter.keyDetails = *k;
  s.title = s.input.chapter.title;
  // Unlike the assemble_context preview, an unreadable context window fails the job here instead
  // of falling back to a default.
  QN_ASSIGN_OR_RETURN(s.input.totalContextTokens, activeContextWindow(app));
  QN_ASSIGN_OR_RETURN(s.input.recentFullChapters, recentFullChaptersSetting(app));
  QN_ASSIGN_OR_RETURN(s.input.deepCheck, deepCheckSetting(app));
  QN_ASSIGN_OR_RETURN(s.input.styleCardText,
                      style::activeStyleText(app, s.input.projectId, s.input.chapter.outline,
                                             s.input.chapter.keyDetails));
  return s;
}

// The chapter as stored, checked against the writer's base revision.
Result<Json> chapterAtBase(Database& db, const std::string& chapterId,
                           std::optional<int64_t> baseRevision) {
  QN_ASSIGN_OR_RETURN(Chapter chapter, store::requireChapter(db, chapterId));
  // Checked only when a base revision is given: an editor that loaded revision 7 while the store
  // holds 8 gets a conflict and nothing is written.
  if (baseRevision && *baseRevision != chapter.revision) {
    return conflictError(staleWriteMessage("章节《" + chapter.title + "》", chapter.revision, *baseRevision));
  }
  return toJson(std::move(chapter));
}

}  // namespace

// ---- generation ----

Result<Json> runGenerationJob(TaskContext& ctx) {
  App& app = ctx.app();
  const auto state = pipelineStateOf(app);
  const std::string projectId = ctx.args().at("projectId").get<std::string>();
  {
    // The whole slot is replaced, so a previous run's result that was never applied or adopted is
    // dropped when a new generation starts.
    std::lock_guard<std::mutex> lock(state->mu);
    GenerationStore fresh;
    fresh.running = true;
    fresh.projectId = projectId;
    fresh.chapterId = ctx.args().at("chapterId").get<std::string>();
    fresh.startedAt = nowMs();
    fresh.progress = Json{{"state", "retrieving"}, {"message", "正在组装上下文…"}};
    state->generation = std::move(fresh);
  }
  // The job's end on a failure: the store shows it, the author is told, and
  // the error goes on whole (a cut stream keeps its kind and its text).
  auto failed = [&](const std::string& title, Error e) {
    // A cancellation ends quietly, with an idle state and no notification; any other error is
    // shown in the slot, announced, and returned as it came.
    const bool cancelled = e.isCancelled();
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->generation.running = false;
      state->generation.progress = cancelled ? Json{{"state", "idle"}, {"message", kCancelledMessage}}
                                             : Json{{"state", "error"}, {"message", e.message}};
    }
    if (cancelled) return Result<Json>(cancelledError());
    publishNotification(app, "生成失败", "《" + title + "》生成出错：" + e.message, "generation");
    return Result<Json>(std::move(e));
  };

  const std::optional<std::string> applyMode = optString(ctx.args(), "apply");
  // The apply mode is checked before any model call, so a bad mode costs nothing; the title is
  // still empty because the chapter is not loaded yet.
  if (applyMode && *applyMode != "replace" && *applyMode != "append") {
    return failed("", invalidArgumentError("未知的应用方式: " + *applyMode));
  }
  auto setup = prepareGeneration(app, ctx.args());
  if (!setup.ok()) return failed("", setup.takeError());
  {
    std::lock_guard<std::mutex> lock(state->mu);
    state->generation.chapterTitle = setup->title;
  }

  GenerationHooks hooks;
  hooks.signal = ctx.cancelToken();
  // The text is added to the slot under the mutex and sent to the task after the lock is released.
  hooks.onDelta = [&](const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->generation.stream += text;
    }
    ctx.emitDelta(text);
  };
  // Clears both the slot and the task's text, so a restarted stream does not land on the end of
  // the abandoned one.
  hooks.onStreamReset = [&] {
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->generation.stream.clear();
    }
    ctx.resetText();
  };
  // In the slot, keys from extra are set after state and message and can replace them; the task
  // instead gets extra with state forced to step and the chapter title added.
  hooks.onProgress = [&](const std::string& step, const std::string& message, const Json& extra) {
    Json p{{"state", step}, {"message", message}};
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->generation.progress = p;
    }
    Json withState = extra;
    withState["state"] = step;
    // The task strip names the chapter on any page.
    withState["chapterTitle"] = setup->title;
    ctx.setProgress(step, message, withState);
  };

  auto run = generateChapter(app, setup->input, hooks);
  if (!run.ok()) return failed(setup->title, run.takeError());
  GenerationOutput& out = run.value();

  const Json conflicts = conflictsJson(out.conflicts);
  Json checkDebug = Json::array();
  for (const auto& t : out.checkDebug) checkDebug.push_back(t.toJson());
  {
    // running is cleared and the result set under one lock, so applyGeneration, which checks both
    // under the same mutex, never sees a finished run without its text.
    std::lock_guard<std::mutex> lock(state->mu);
    GenerationStore& g = state->generation;
    g.running = false;
    g.result = out.text;
    g.conflicts = conflicts;
    g.retriedOnce = out.retriedOnce;
    g.correctionError = out.correctionError;
  }
  std::string body = "《" + setup->title + "》已生成 " + std::to_string(countWords(out.text)) + " 字";
  if (!out.conflicts.empty()) body += "，" + std::to_string(out.conflicts.size()) + " 条一致性警告";
  publishNotification(app, "生成完成", body + "，请回应用审阅", "generation");

  Json applied;
  // Null when no mode was given; if this apply fails, the job returns its error but the result
  // stays in the slot for the author to apply.
  if (applyMode) {
    // Asked for by the caller (a script on the command line): applied as
    // the author's apply would be, snapshot first.
    QN_ASSIGN_OR_RETURN(applied, applyGeneration(app, projectId, *applyMode, std::nullopt));
  }
  return Json{{"chapterId", setup->input.chapter.id},
              {"chapterTitle", setup->title},
              {"text", out.text},
              {"conflicts", conflicts},
              {"retriedOnce", out.retriedOnce},
              {"correctionError", out.correctionError ? Json(*out.correctionError) : Json(nullptr)},
              {"checkDebug", std::move(checkDebug)},
              {"pkg", out.pkg.toJson()},
              {"applied", std::move(applied)}};
}

Result<Json> applyGeneration(App& app, const std::string& currentProjectId, const std::string& mode,
                             std::optional<int64_t> baseRevision) {
  if (mode != "replace" && mode != "append") return err("未知的应用方式: " + mode);
  const auto state = pipelineStateOf(app);
  std::string projectId, chapterId, result;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    GenerationStore& g = state->generation;
    // Nothing to apply while running, without a result, or with no chapter recorded.
    if (g.running || !g.result || g.chapterId.empty()) return err("没有待应用的生成结果");
    // A result from another project is discarded rather than kept, and only the context package in
    // its progress survives.
    if (g.projectId != currentProjectId) {
      g.result.reset();
      g.conflicts = Json::array();
      g.stream.clear();
      Json p{{"state", "error"}, {"message", kOtherProjectDiscarded}};
      if (g.progress.is_object() && g.progress.contains("pkg")) p["pkg"] = g.progress["pkg"];
      g.progress = std::move(p);
      return err(kOtherProjectDiscarded);
    }
    // Copies are taken so that the state mutex is released before the database lock is taken
    // below.
    projectId = g.projectId;
    chapterId = g.chapterId;
    result = *g.result;
  }

  // The body as stored now (it may have been edited since the run began),
  // its snapshot and the new body: one transaction.
  const bool replace = mode == "replace";
  std::string body;
  // One IMMEDIATE transaction under the connection lock: the read, the
  // snapshot and the write see no other write in between (an edit saved
  // meanwhile would otherwise be overwritten unseen), and anything that
  // fails rolls the whole apply back.
  auto saved = withDbLock(app.db.get(), [&](Database& db) {
    return inTransaction(db, Transaction::Mode::Immediate, [&]() -> Result<Json> {
    QN_ASSIGN_OR_RETURN(Json chapter, chapterAtBase(db, chapterId, baseRevision));
    const std::string old = field(chapter, "content");
    // A blank body gets no snapshot, as there is nothing to lose.
    if (!js::isBlank(old)) {
      auto snap = insertChapterSnapshot(db, projectId, chapterId,
                                        replace ? "AI 生成替换前" : "AI 生成追加前", old);
      // A failed snapshot aborts only a replace; an append goes on, since the old text stays in
      // the new body.
      if (!snap.ok() && replace) return withContext(kSaveFailed, snap.takeError());
    }
    body = result;
    // Append example: an old body "Once.\n  " becomes "Once." + "\n\n" + result, with the trailing
    // whitespace cut off before the blank line.
    if (!replace && !js::isBlank(old)) body = trimEnd(old) + "\n\n" + result;
    auto row = writeChapterMerge(db, Json{{"id", chapterId}, {"content", body}}, std::nullopt);
    if (!row.ok()) return withContext(kSaveFailed, row.takeError());
    return row;
  }); });
  if (!saved.ok()) return saved.takeError();

  const std::string message = replace ? "已替换正文" : "已追加到正文末尾";
  {
    std::lock_guard<std::mutex> lock(state->mu);
    GenerationStore& g = state->generation;
    g.result.reset();
    g.conflicts = Json::array();
    g.stream.clear();
    Json p{{"state", "saved"}, {"message", message}};
    if (g.progress.is_object() && g.progress.contains("pkg")) p["pkg"] = g.progress["pkg"];
    g.progress = std::move(p);
  }
  return Json{{"chapter", saved.value()}, {"content", body}, {"message", message}};
}

Result<Json> adoptPartialGeneration(App& app, const std::string& currentProjectId) {
  const auto state = pipelineStateOf(app);
  std::lock_guard<std::mutex> lock(state->mu);
  GenerationStore& g = state->generation;
  if (g.running) return err("生成仍在进行中");
  if (g.projectId != currentProjectId) return err("该生成内容属于其他项目，请回到原项目后再采纳");
  if (js::isBlank(g.stream)) return err("没有可采纳的已生成内容");
  // The partial stream becomes the result to review, and conflicts from any earlier run are
  // dropped.
  g.result = g.stream;
  g.conflicts = Json::array();
  g.progress = Json{{"state", "awaiting_review"},
                    {"message", "已采纳中断前生成的内容（" + std::to_string(js::utf16Length(g.stream)) +
                                    " 字），请审阅"}};
  // Not hidden: the project was checked above.
  return g.view(false);
}

// ---- rewrite ----

Result<Json> runRewriteJob(TaskContext& ctx) {
  App& app = ctx.app();
  const auto state = pipelineStateOf(app);
  const Json& a = ctx.args();
  const std::string projectId = a.at("projectId").get<std::string>();
  const std::string chapterId = a.at("chapterId").get<std::string>();
  const std::string modeId = a.at("mode").get<std::string>();
  const int64_t start = a.at("start").get<int64_t>();
  const int64_t end = a.at("end").get<int64_t>();
  std::optional<std::string> instruction;
  // A blank instruction counts as none; any other instruction is kept trimmed.
  if (auto i = optString(a, "instruction"); i && !js::isBlank(*i)) instruction = js::trim(*i);
  {
    std::lock_guard<std::mutex> lock(state->mu);
    RewriteStore fresh;
    fresh.running = true;
    fresh.projectId = projectId;
    fresh.chapterId = chapterId;
    fresh.mode = modeId;
    fresh.range = std::make_pair(start, end);
    fresh.instruction = instruction;
    fresh.startedAt = nowMs();
    state->rewrite = std::move(fresh);
  }
  // The job's end on a failure: the store keeps the message for the panel
  // and the error goes on whole. A request the cancellation ended in any
  // way is a quiet stop.
  auto failed = [&](Error e) {
    std::lock_guard<std::mutex> lock(state->mu);
    state->rewrite.running = false;
    if (e.isCancelled() || ctx.cancelled()) return Result<Json>(cancelledError());
    state->rewrite.error = e.message;
    return Result<Json>(std::move(e));
  };

  RewriteRequest req;
  req.mode = findRewriteMode(modeId);
  if (req.mode == nullptr) return failed(invalidArgumentError("未知的改写方式: " + modeId));
  auto chapter = chapterOfProject(app, projectId, chapterId);
  if (!chapter.ok()) return failed(chapter.takeError());
  // Text sent by the editor takes the place of the stored body, so the offsets are measured
  // against what the author selected.
  const std::string text = optString(a, "content").value_or(chapter->content);
  // start and end are UTF-16 units converted to byte offsets in text; if the conversion fails, the
  // job fails.
  auto range = utf16RangeToBytes(text, start, end);
  if (!range.ok()) return failed(range.takeError());
  if (range->begin == range->end) return failed(invalidArgumentError("请先选中要改写的文字"));
  // The text is split into before, passage and after, all in bytes, from the converted range.
  req.passage = text.substr(range->begin, range->end - range->begin);
  req.before = text.substr(0, range->begin);
  req.after = text.substr(range->end);
  req.instruction = instruction.value_or("");
  auto style = style::activeStyleText(app, projectId, chapter->outline, chapter->keyDetails);
  if (!style.ok()) return failed(style.takeError());
  req.styleCardText = *style;
  auto window = activeContextWindow(app);
  if (!window.ok()) return failed(window.takeError());
  {
    // The passage is kept so the apply can find it again in a text that may have changed.
    std::lock_guard<std::mutex> lock(state->mu);
    state->rewrite.passage = req.passage;
  }

  auto onDelta = [&](const std::string& piece) {
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->rewrite.stream += piece;
    }
    ctx.emitDelta(piece);
  };
  auto answer = rewritePassage(app, req, *window, onDelta, ctx.cancelToken());
  if (!answer.ok()) return failed(answer.takeError());
  {
    std::lock_guard<std::mutex> lock(state->mu);
    state->rewrite.running = false;
    state->rewrite.result = *answer;
  }
  return Json{{"mode", modeId}, {"result", *answer}, {"range", Json{{"start", start}, {"end", end}}}};
}

Result<Json> applyRewrite(App& app, const std::string& currentProjectId, const std::string& chapterId,
                          const std::optional<std::string>& content,
                          std::optional<int64_t> baseRevision) {
  const auto state = pipelineStateOf(app);
  std::string projectId, passage, result;
  std::pair<int64_t, int64_t> range;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    const RewriteStore& r = state->rewrite;
    // Applicable only after a finished run that produced a result and recorded a range.
    if (r.running || !r.result || !r.range) return err("没有可替换的改写结果");
    if (r.projectId != currentProjectId) return err("该改写结果属于其他项目，为避免剧情串台不能在此应用，请回到原项目");
    // The result goes only into the chapter where the text was selected.
    if (r.chapterId != chapterId) return err("该改写结果属于另一章节，只能替换到当初选中文字的章节");
    projectId = r.projectId;
    passage = r.passage;
    result = *r.result;
    range = *r.range;
  }
  // The text the result goes into (the editor's, which must rest on the
  // stored revision, or the stored one), its snapshot and the new text: one
  // transaction.
  std::string before, body;
  // One IMMEDIATE transaction under the connection lock: the read, the
  // snapshot and the write see no other write in between (an edit saved
  // meanwhile would otherwise be overwritten unseen), and anything that
  // fails rolls the whole apply back.
  auto saved = withDbLock(app.db.get(), [&](Database& db) {
    return inTransaction(db, Transaction::Mode::Immediate, [&]() -> Result<Json> {
    QN_ASSIGN_OR_RETURN(Json chapter, chapterAtBase(db, chapterId, baseRevision));
    // The editor's text, if sent, must still rest on the stored revision, because chapterAtBase
    // has checked the base revision above.
    const std::string text = content ? *content : field(chapter, "content");
    // locatePassage turns the recorded UTF-16 range and passage into byte offsets in this text;
    // its error aborts the transaction.
    QN_ASSIGN_OR_RETURN(ByteRange where, locatePassage(text, range.first, range.second, passage));
    const std::string label = "局部改写前（" + std::to_string(countWords(text)) + " 字）";
    // Unlike a generation append, any snapshot failure aborts the rewrite's apply.
    if (auto snap = insertChapterSnapshot(db, projectId, chapterId, label, text); !snap.ok()) {
      return withContext(kSaveFailed, snap.takeError());
    }
    before = text.substr(0, where.begin);
    body = before + result + text.substr(where.end);
    auto row = writeChapterMerge(db, Json{{"id", chapterId}, {"content", body}}, std::nullopt);
    if (!row.ok()) return withContext(kSaveFailed, row.takeError());
    return row;
  }); });
  if (!saved.ok()) return saved.takeError();
  {
    std::lock_guard<std::mutex> lock(state->mu);
    // The whole slot is reset after the commit; a failed save keeps it for another try.
    state->rewrite = RewriteStore{};
  }
  // The returned range covers the new passage in UTF-16 units: if before is "你好" and result is
  // "世界啊", the range is 2 to 5.
  const auto startUnits = static_cast<int64_t>(js::utf16Length(before));
  return Json{{"chapter", saved.value()},
              {"content", body},
              {"range", Json{{"start", startUnits},
                             {"end", startUnits + static_cast<int64_t>(js::utf16Length(result))}}}};
}

Status clearRewrite(App& app) {
  const auto state = pipelineStateOf(app);
  std::lock_guard<std::mutex> lock(state->mu);
  // A running rewrite cannot be cleared; it has to be stopped first.
  if (state->rewrite.running) return err("改写仍在进行中，请先停止");
  state->rewrite = RewriteStore{};
  return okStatus();
}

Json pipelineView(App& app, const std::optional<std::string>& currentProjectId) {
  const auto state = pipelineStateOf(app);
  std::lock_guard<std::mutex> lock(state->mu);
  // A slot with no owner is never hidden; with no current project, every owned slot is hidden;
  // otherwise only a slot owned by another project is hidden.
  auto hidden = [&](const std::string& owner) {
    return !owner.empty() && (!currentProjectId || *currentProjectId != owner);
  };
  return Json{{"generation", state->generation.view(hidden(state->generation.projectId))},
              {"rewrite", state->rewrite.view(hidden(state->rewrite.projectId))}};
}

}  // namespace qn::pipeline
