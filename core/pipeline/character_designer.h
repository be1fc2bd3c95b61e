// The character designer's model calls: name candidates from a character's
// traits, and traits from a well-known character used as reference.
//
// Both are one request each; the answers are parsed here. An answer that
// cannot be parsed is a failure with its own message (the editor shows it
// after "AI 起名失败：" or "参考生成失败："), and the character being
// edited is never touched here: the page decides what to fill in.
//
// Jobs (one per kind, bound to the project named by projectId):
// - character_naming {projectId?, roleType?, appearance?, personality?,
//   abilities?, goals?} → {candidates: [{name, reason}]};
// - character_reference {projectId?, reference, roleType?, name?} →
//   {traits: {background?, appearance?, personality?, abilities?, goals?}},
//   only the fields the answer filled.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "kernel/tasks.h"
#include "pipeline/summaries.h"

namespace qn::pipeline {

struct CharacterTraits {
  std::string roleType;  // "protagonist" or anything else (secondary)
  std::string appearance, personality, abilities, goals;
};

PromptPair namingPrompt(const CharacterTraits& t);
PromptPair referencePrompt(const std::string& reference, const std::string& roleType,
                           const std::string& name);

// [{name, reason}] from the answer's first "[" to its last "]": the entries
// that have a name. Nothing when that part does not parse.
std::optional<Json> parseNameCandidates(std::string_view answer);

// The non-empty traits of the answer's object, or nothing when it does not
// parse.
std::optional<Json> parseReferenceTraits(std::string_view answer);

Result<Json> runCharacterNamingJob(TaskContext& ctx);
Result<Json> runCharacterReferenceJob(TaskContext& ctx);

}  // namespace qn::pipeline
