/*
 * Runs the chapter consistency check as three model paths (timeline, characters, rules with
 * foreshadowing) plus, in deep mode, the paths deepCheckPaths lists, each on its own thread.
 * loadCheckMaterials reads characters, world entries and foreshadowings in one deferred
 * transaction under the database lock. buildCheckPrompts turns them into per-path prompt data, and
 * runConsistencyChecks skips paths with nothing to check, joins every thread, then merges findings
 * and timings in path order. A cancellation seen by any path, or on the token after the join,
 * turns the whole result into a cancelled error.
 */
#include "pipeline/checks.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "common/jstext.h"
#include "model/chat.h"
#include "pipeline/cards.h"
#include "assist/lenient_json.h"
#include "pipeline/log.h"
#include "assist/prompt_text.h"
#include "db/bible_store.h"
#include "db/locked.h"
#include "db/transaction.h"

namespace qn::pipeline {

namespace {

// The chapter text is cut to this many UTF-16 units for the prompts, while on-stage characters are
// still found in the full text.
constexpr size_t kChapterUnits = 12000;
// Low temperature and a short answer budget, shared by every built-in path.
constexpr double kCheckTemperature = 0.1;
constexpr int64_t kCheckMaxTokens = 512;

const char* const kTail =
    "只输出 JSON 数组，每项 {\"severity\":\"high|medium|low\",\"description\":\"问题简述\","
    "\"location\":\"在正文中的大致位置（引用原文短语）\"}；若未发现问题输出 []。不要输出其他文字。"
    "不确定的不要报。";

// Steady clock, so durations are unaffected by wall-clock changes; the absolute value is only a
// reference point.
double monotonicMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Rounded as the page rounds: halves up.
long long roundHalfUp(double ms) { return static_cast<long long>(std::floor(ms + 0.5)); }

// Timeline-category entries come first with their state, then per character only the state keys
// containing an age word: a state with keys 年龄 and 伤势 contributes only the 年龄 entry.
std::string timelineData(const CheckMaterials& m) {
  std::vector<std::string> entries;
  for (const auto& w : m.world) {
    if (w.category != "时间线") continue;
    std::string line = "【" + w.title + "】" + w.content;
    if (!js::isBlank(w.currentState)) line += "\n当前状态：" + js::trim(w.currentState);
    entries.push_back(std::move(line));
  }
  std::vector<std::string> ages;
  for (const auto& c : m.characters) {
    const Json& state = c.currentState;
    if (!state.is_object()) continue;
    std::vector<std::string> parts;
    for (auto it = state.begin(); it != state.end(); ++it) {
      if (it.key().find("年龄") != std::string::npos || it.key().find("岁") != std::string::npos) {
        parts.push_back(it.key() + ":" + valueText(it.value()));
      }
    }
    if (!parts.empty()) ages.push_back("【" + c.name + "·年龄相关】" + join(parts, "；"));
  }
  // The age lines follow after a line feed even when no timeline entry
  // precedes them: the prompt then reads with a blank line before them.
  std::string out = join(entries, "\n");
  if (!ages.empty()) out += "\n" + join(ages, "\n");
  return out;
}

// A character is on stage when the text contains its name or any alias; empty ones never match.
bool onStage(const Character& c, const std::string& text) {
  if (containsNonEmpty(text, c.name)) return true;
  for (const auto& alias : stringItems(c.aliases)) {
    if (containsNonEmpty(text, alias)) return true;
  }
  return false;
}

// Narrower than formatCharacterCard: no role tag or aliases in the head, and no goals, secrets or
// arc notes.
std::string checkCard(const Character& c) {
  std::vector<std::string> lines = {"【" + c.name + "】"};
  const std::pair<const char*, const OptText*> fields[] = {
      {"背景：", &c.background}, {"外貌：", &c.appearance}, {"性格：", &c.personality},
      {"语言指纹：", &c.voice},  {"能力/等级：", &c.abilities},
  };
  for (const auto& [label, value] : fields) {
    if (*value && !(*value)->empty()) lines.push_back(label + **value);
  }
  const std::string state = stateText(c.currentState);
  if (!state.empty()) lines.push_back("当前状态：" + state);
  return join(lines, "\n");
}

std::string rulesText(const CheckMaterials& m) {
  std::vector<std::string> rules;
  std::vector<std::string> states;
  for (const auto& w : m.world) {
    const std::string& category = w.category;
    // Rule and power-system entries give their full content; faction and geography entries give
    // only a non-blank current state; other categories are ignored.
    if (category == "规则" || category == "力量体系") {
      rules.push_back("【规则·" + w.title + "】" + w.content);
    } else if (category == "势力" || category == "地理") {
      if (!js::isBlank(w.currentState)) {
        states.push_back("【" + category + "状态·" + w.title + "】" + w.currentState);
      }
    }
  }
  std::string out = join(rules, "\n");
  if (!states.empty()) out += "\n" + join(states, "\n");
  return out;
}

// runs false marks a skipped path: no thread is started and its timing is flagged skipped.
struct PathPlan {
  std::string name;
  bool runs = false;
  std::string system;
  std::string user;
};

struct PathRun {
  PathTiming timing;
  std::vector<Conflict> findings;
  bool cancelled = false;
};

// Writes only into its own PathRun, so parallel paths share no mutable state; a non-cancel failure
// is logged and leaves findings empty, so one broken path does not fail the check.
void runPath(App& app, const PathPlan& plan, const CancelToken* signal, const UsageTag& usage, PathRun& out) {
  out.timing.startedAt = monotonicMs();
  ChatOptions opts;
  opts.usage = usage;
  opts.temperature = kCheckTemperature;
  opts.maxTokens = kCheckMaxTokens;
  opts.signal = signal;
  auto answer = chatComplete(app, {{"system", plan.system}, {"user", plan.user}}, opts);
  out.timing.durationMs = monotonicMs() - out.timing.startedAt;
  if (answer.ok()) {
    out.findings = readFindings(*answer, plan.name);
  } else if (answer.failure().isCancelled()) {
    out.cancelled = true;
  } else {
    logLine("[consistency] " + plan.name + " path failed");
  }
}

void runExtraPath(const ExtraCheckPath& path, const std::string& text, const CancelToken* signal,
                  PathRun& out) {
  out.timing.startedAt = monotonicMs();
  auto r = path.run(text, signal);
  out.timing.durationMs = monotonicMs() - out.timing.startedAt;
  if (r.ok()) {
    out.findings = std::move(r.value());
    for (auto& f : out.findings) {
      // Extra-path findings without a source are labelled as deep-check findings.
      if (f.source.empty()) f.source = "深度检查";
    }
  } else if (r.failure().isCancelled()) {
    out.cancelled = true;
  } else {
    logLine("[consistency] " + path.name + " path failed");
  }
}

}  // namespace

Json Conflict::toJson() const {
  return Json{{"severity", severity},
              {"issue", issue},
              {"location", location ? Json(*location) : Json(nullptr)},
              {"source", source}};
}

Json PathTiming::toJson() const {
  return Json{{"path", path}, {"startedAt", startedAt}, {"durationMs", durationMs}, {"skipped", skipped}};
}

CheckPrompts buildCheckPrompts(const CheckMaterials& m, const std::string& chapterText) {
  CheckPrompts p;
  p.timeline = timelineData(m);
  std::vector<std::string> cards;
  for (const auto& c : m.characters) {
    if (onStage(c, chapterText)) cards.push_back(checkCard(c));
  }
  p.cards = join(cards, "\n\n");
  p.rules = rulesText(m);
  std::vector<std::string> planted;
  for (const auto& f : m.foreshadowings) {
    if (f.status == "planted") {
      planted.push_back("- 《" + f.title + "》：" + f.description);
    }
  }
  // Lets the rules path run on planted foreshadowings alone when there are no rules.
  p.anyPlanted = !planted.empty();
  p.foreshadowing = planted.empty() ? std::string("（当前无已埋伏笔）") : join(planted, "\n");
  return p;
}

// Items need a non-blank description and a severity of exactly high, medium or low; others are
// dropped one by one, and an unparseable answer yields no findings rather than an error.
std::vector<Conflict> readFindings(const std::string& answer, const std::string& source) {
  std::vector<Conflict> out;
  auto parsed = parseLenientJson(answer, JsonShape::Array);
  if (!parsed) return out;
  for (const auto& item : *parsed) {
    if (!item.is_object()) continue;
    auto d = item.find("description");
    auto s = item.find("severity");
    if (d == item.end() || !d->is_string() || js::isBlank(d->get<std::string>())) continue;
    if (s == item.end() || !s->is_string()) continue;
    const std::string severity = s->get<std::string>();
    if (severity != "high" && severity != "medium" && severity != "low") continue;
    Conflict c;
    c.severity = severity;
    c.issue = d->get<std::string>();
    auto loc = item.find("location");
    if (loc != item.end() && loc->is_string()) c.location = loc->get<std::string>();
    c.source = source;
    out.push_back(std::move(c));
  }
  return out;
}

const std::vector<ExtraCheckPath>& deepCheckPaths() {
  static const std::vector<ExtraCheckPath> paths;
  return paths;
}

Result<CheckMaterials> loadCheckMaterials(App& app, const std::string& projectId) {
  return withDbLock(app.db.get(), [&](Database& db) -> Result<CheckMaterials> {
    // One deferred transaction makes the three lists a single consistent read.
    return inTransaction(db, Transaction::Mode::Deferred, [&]() -> Result<CheckMaterials> {
      CheckMaterials m;
      QN_ASSIGN_OR_RETURN(m.characters, store::listCharacters(db, projectId));
      QN_ASSIGN_OR_RETURN(m.world, store::listWorld(db, projectId));
      QN_ASSIGN_OR_RETURN(m.foreshadowings, store::listForeshadowings(db, projectId));
      return m;
    });
  });
}

Result<CheckOutcome> runConsistencyChecks(App& app, const CheckMaterials& materials,
                                               const std::string& chapterText,
                                               const CheckOptions& options) {
  const CheckPrompts p = buildCheckPrompts(materials, chapterText);
  const std::string text = js::utf16Prefix(chapterText, kChapterUnits);

  std::vector<PathPlan> plans(3);
  plans[0].name = kPathTimeline;
  // Blank timeline data skips this path, as no on-stage card skips the character path.
  plans[0].runs = !js::isBlank(p.timeline);
  plans[0].system =
      "你是小说时间线检查器。只检查本章正文中的时间、季节、日期、时长、人物年龄等推进，是否与下方已知时间线数据冲突。\n"
      "不要检查人物性格、世界观规则、伏笔等其他方面。" + std::string(kTail);
  plans[0].user = "【已知时间线数据】\n" + p.timeline + "\n\n【本章正文】\n" + text;

  plans[1].name = kPathCharacters;
  plans[1].runs = !p.cards.empty();
  plans[1].system =
      "你是小说人物一致性检查器。只检查本章正文中出场人物的言行是否符合其人物卡：性格倾向、外貌描述、能力/等级、当前状态（伤势、持有物、位置等）。正文与人物卡冲突时报问题；正文合理推进人物状态（如受伤痊愈有过程）不算冲突。\n"
      "不要检查时间线、世界观规则、伏笔等其他方面。" + std::string(kTail);
  plans[1].user = "【出场人物卡】\n" + p.cards + "\n\n【本章正文】\n" + text;

  plans[2].name = kPathRules;
  // Runs when there are rules or any planted foreshadowing; with no rules the prompt shows a none
  // marker in their place.
  plans[2].runs = !js::isBlank(p.rules) || p.anyPlanted;
  plans[2].system =
      "你是小说设定与伏笔检查器。只检查两件事：\n"
      "1. 本章正文是否违反下方世界观规则/力量体系/势力地理状态；\n"
      "2. 本章对已埋伏笔的处理是否错误（如把已回收伏笔当未回收、呼应方式与埋设内容矛盾、关键设定写错）。\n"
      "注意：伏笔本应分散在多章逐步回收，本章没有提到某条伏笔不算问题，不要报「遗漏」。\n"
      "不要检查人物性格、时间线等其他方面。" + std::string(kTail);
  plans[2].user = "【世界观规则与状态】\n" + (js::isBlank(p.rules) ? std::string("（无）") : p.rules) +
                  "\n\n【未回收伏笔清单】\n" + p.foreshadowing + "\n\n【本章正文】\n" + text;

  const auto& extras = options.deepMode ? deepCheckPaths() : std::vector<ExtraCheckPath>{};
  // Sized before any thread starts and indexed by path, so each thread writes to its own fixed
  // slot; the vector must not grow while threads run.
  std::vector<PathRun> runs(plans.size() + extras.size());
  {
    // Every thread is joined before this block ends, so no path outlives
    // the check (and with it the job that owns the cancellation token).
    std::vector<std::thread> threads;
    // The paths run on threads of their own: they are counted for the
    // calling job's book and chapter through the tag, not the thread's scope.
    UsageTag usage = currentUsageScope();
    usage.kind = "check";
    usage.claims = false;
    for (size_t i = 0; i < plans.size(); ++i) {
      runs[i].timing.path = plans[i].name;
      if (!plans[i].runs) {
        runs[i].timing.skipped = true;
        continue;
      }
      // References are passed into the thread; plans, usage and runs outlive it because every
      // thread is joined within this block.
      threads.emplace_back(runPath, std::ref(app), std::cref(plans[i]), options.signal,
                           std::cref(usage), std::ref(runs[i]));
    }
    for (size_t k = 0; k < extras.size(); ++k) {
      PathRun& r = runs[plans.size() + k];
      r.timing.path = extras[k].name;
      threads.emplace_back(runExtraPath, std::cref(extras[k]), std::cref(text), options.signal,
                           std::ref(r));
    }
    for (auto& t : threads) t.join();
  }

  CheckOutcome out;
  bool cancelled = false;
  std::string timings;
  for (auto& r : runs) {
    // Any path's cancellation cancels the whole result even when other paths returned findings.
    cancelled = cancelled || r.cancelled;
    for (auto& f : r.findings) out.conflicts.push_back(std::move(f));
    if (!timings.empty()) timings += ", ";
    // Skipped paths log "skipped" in place of a duration; durations are rounded half up, so 1234.5
    // ms logs as 1235.
    timings += r.timing.path + "=" + (r.timing.skipped ? "skipped" : std::to_string(roundHalfUp(r.timing.durationMs)));
    out.debug.push_back(r.timing);
  }
  // Checked after every join, so a cancellation arriving while paths finish still discards their
  // findings.
  if (cancelled || isCancelled(options.signal)) return cancelledError();
  logLine("[consistency] fan-out timings (ms) " + timings);
  return out;
}

}  // namespace qn::pipeline
