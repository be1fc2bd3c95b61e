// The style design assistants: four one-request helpers that produce style
// material with the active model service and parse the answer here.
//
//   design   a casual description (and, for a batch regeneration, the
//            author's feedback) → example passages and hard rules;
//   distill  a reference text → passages cut from it and hard rules;
//   rewrite  one example passage by feedback → its new text;
//   polish   a generated chapter → the chapter lightly polished towards a
//            style's passages, within the style's hard rules.
//
// Answers are parsed leniently; an answer that cannot be parsed is an empty
// answer. Request failures pass on with their messages. A polish cut off at
// the output limit is a failure, never a shortened chapter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "kernel/app.h"
#include "kernel/cancel.h"
#include "common/result.h"

namespace qn::style {

struct AssistantMessages {
  std::string system;
  std::string user;
};

struct StyleExcerpt {
  std::string text;
  std::string scene;
};

struct AssistantAnswer {
  std::vector<StyleExcerpt> excerpts;
  std::vector<std::string> rules;
};

// The JSON of an answer: an array when its first "[" comes before any "{",
// else an object; nothing when that part does not parse.
std::optional<Json> extractAssistantJson(std::string_view answer);

// Passages with a non-blank text (trimmed; an unknown scene becomes "对话")
// and the first five non-blank rules.
AssistantAnswer cleanAssistantAnswer(std::string_view answer);

AssistantMessages designMessages(const std::string& description,
                                 const std::optional<std::string>& feedback);
AssistantMessages distillMessages(const std::string& reference);
AssistantMessages rewriteMessages(const std::string& scene, const std::string& text,
                                  const std::string& feedback);
// excerpts: objects with text and scene (the first four are used).
AssistantMessages polishMessages(const std::string& chapter, const Json& excerpts,
                                 const std::vector<std::string>& rules);

// min(8000, ceil(length × 1.6) + 500), the length in UTF-16 units.
int64_t polishTokenLimit(std::string_view chapter);

Result<AssistantAnswer> designStyle(App& app, const std::string& description,
                                         const std::optional<std::string>& feedback,
                                         const CancelToken* signal = nullptr);
Result<AssistantAnswer> distillStyle(App& app, const std::string& reference,
                                          const CancelToken* signal = nullptr);
Result<std::string> rewriteExcerpt(App& app, const std::string& scene, const std::string& text,
                                        const std::string& feedback,
                                        const CancelToken* signal = nullptr);
Result<std::string> polishChapter(App& app, const std::string& chapter, const Json& excerpts,
                                       const std::vector<std::string>& rules,
                                       const CancelToken* signal = nullptr);

}  // namespace qn::style
