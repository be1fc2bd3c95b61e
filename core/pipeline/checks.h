// Consistency checks: a finished chapter is checked against the story bible
// along narrow paths, each one model request that looks at one kind of
// contradiction only — timeline, character consistency, world rules with
// foreshadowing.
//
// Invariants:
// - The paths that have material run in parallel, share the caller's
//   cancellation, and are all joined before the check returns, whatever
//   happened.
// - A path that fails or answers something unreadable finds nothing; only
//   a cancellation is passed on, and it cancels the whole check.
// - Findings are reported path by path in the fixed order, each in its
//   answer's order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/records.h"
#include "kernel/app.h"
#include "kernel/cancel.h"
#include "common/result.h"

namespace qn::pipeline {

inline constexpr const char* kPathTimeline = "时间线";
inline constexpr const char* kPathCharacters = "人物一致性";
inline constexpr const char* kPathRules = "设定与伏笔";

struct Conflict {
  std::string severity;  // "high", "medium" or "low"
  std::string issue;
  std::optional<std::string> location;
  std::string source;  // the path's name
  Json toJson() const;
};

struct PathTiming {
  std::string path;
  double startedAt = 0;  // monotonic milliseconds
  double durationMs = 0;
  bool skipped = false;
  Json toJson() const;
};

struct CheckOutcome {
  std::vector<Conflict> conflicts;
  std::vector<PathTiming> debug;
};

// The book's records the checks read, loaded once per generation in one
// read transaction.
struct CheckMaterials {
  std::vector<Character> characters;
  std::vector<WorldEntry> world;
  std::vector<Foreshadowing> foreshadowings;
};

// The materials each path sees (pure, exposed for tests).
struct CheckPrompts {
  std::string timeline;       // blank: the timeline path is skipped
  std::string cards;          // blank: no character on stage
  std::string rules;          // rules text, may be blank
  std::string foreshadowing;  // "（当前无已埋伏笔）" when none is planted
  bool anyPlanted = false;
};
CheckPrompts buildCheckPrompts(const CheckMaterials& m, const std::string& chapterText);

// The findings kept from one path's answer: items with a non-blank string
// description and a severity of exactly high, medium or low.
std::vector<Conflict> readFindings(const std::string& answer, const std::string& source);

// An extra path of deep mode: takes the chapter text, returns its findings.
struct ExtraCheckPath {
  std::string name;
  std::function<Result<std::vector<Conflict>>(const std::string& chapterText,
                                                   const CancelToken* signal)> run;
};
// The registered extra paths (none so far: deep mode checks what the
// standard mode checks).
const std::vector<ExtraCheckPath>& deepCheckPaths();

Result<CheckMaterials> loadCheckMaterials(App& app, const std::string& projectId);

struct CheckOptions {
  const CancelToken* signal = nullptr;
  bool deepMode = false;
};

// Runs the paths; fails only with a cancellation.
Result<CheckOutcome> runConsistencyChecks(App& app, const CheckMaterials& materials,
                                               const std::string& chapterText,
                                               const CheckOptions& options);

}  // namespace qn::pipeline
