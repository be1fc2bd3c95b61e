/*
 * Turns the stored text of a memory build run into a MemoryRun and back. readMemoryRun treats
 * empty or unparsable text, a non-object, or a missing chapter list as no run at all. It clamps or
 * defaults every other field, so a damaged record still loads. memoryRunJson gives every field but
 * the chapter list; writeMemoryRun adds chapterIds and dumps the whole. The lookups in the
 * anonymous namespace each fall back when a key is missing or has the wrong type.
 */
#include "pipeline/memory_run.h"

#include <algorithm>

namespace qn::pipeline {

namespace {

// Null when the key is absent, so callers test presence and type together.
const Json* entry(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

int64_t intOr(const Json& obj, const char* key, int64_t fallback) {
  const Json* v = entry(obj, key);
  if (v == nullptr || !v->is_number()) return fallback;
  // A float is truncated, e.g. 3.9 reads as 3; an unsigned value above INT64_MAX is capped at
  // INT64_MAX.
  if (v->is_number_float()) return static_cast<int64_t>(v->get<double>());
  return v->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(v->get<uint64_t>(), INT64_MAX))
                                  : v->get<int64_t>();
}

// Unlike intOr, an absent or non-number key stays empty instead of taking a fallback, so seqNo and
// startedAt keep "unknown".
std::optional<int64_t> optInt(const Json& obj, const char* key) {
  const Json* v = entry(obj, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return intOr(obj, key, 0);
}

double numberOr(const Json& obj, const char* key, double fallback) {
  const Json* v = entry(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : fallback;
}

std::string textOr(const Json& obj, const char* key, std::string fallback = {}) {
  const Json* v = entry(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

bool flag(const Json& obj, const char* key) {
  const Json* v = entry(obj, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

bool knownStatus(const std::string& s) {
  return s == "running" || s == "paused" || s == "done" || s == "cancelled";
}

}  // namespace

Result<std::optional<MemoryRun>> readMemoryRun(std::string_view stored) {
  // Empty text is no run; discardMemoryBuild forgets a run by writing exactly this.
  if (stored.empty()) return std::optional<MemoryRun>();
  const Json j = parseJsonOrDiscard(stored);
  if (!j.is_object()) return std::optional<MemoryRun>();
  const Json* ids = entry(j, "chapterIds");
  if (ids == nullptr || !ids->is_array()) return std::optional<MemoryRun>();

  MemoryRun run;
  run.chapterIds.reserve(ids->size());
  for (const auto& id : *ids) {
    // One bad id fails the whole read instead of being dropped, since dropping it would shift the
    // positions that next and segmentFrom index.
    if (!id.is_string()) {
      return err("已保存的记忆建立进度无法读取：章节列表中有无效的章节标识，请放弃这次进度后重新建立");
    }
    run.chapterIds.push_back(id.get<std::string>());
  }
  run.projectId = textOr(j, "projectId");
  // next is kept within [0, size] and segmentFrom within [0, next]; e.g. next 12 over 10 chapters
  // reads as 10, a finished run.
  run.next = std::clamp<int64_t>(intOr(j, "next", 0), 0, run.size());
  run.segmentFrom = std::clamp<int64_t>(intOr(j, "segmentFrom", 0), 0, run.next);
  run.markFinal = flag(j, "markFinal");
  run.status = textOr(j, "status");
  // A status this build does not know: a run with chapters left can be
  // resumed, one without is over.
  if (!knownStatus(run.status)) run.status = run.finished() ? "done" : "paused";
  if (const Json* failed = entry(j, "failed"); failed != nullptr && failed->is_array()) {
    for (const auto& f : *failed) {
      // Entries that are not objects are skipped; the rest take empty text or a null seqNo for
      // missing fields.
      if (!f.is_object()) continue;
      run.failed.push_back({textOr(f, "chapterId"), textOr(f, "title"), optInt(f, "seqNo"), textOr(f, "error")});
    }
  }
  // Negative counts read as 0.
  run.built = std::max<int64_t>(0, intOr(j, "built", 0));
  run.proposals = std::max<int64_t>(0, intOr(j, "proposals", 0));
  if (const Json* ms = entry(j, "chapterMs"); ms != nullptr && ms->is_object()) {
    run.chapterMsSum = std::max(0.0, numberOr(*ms, "sum", 0.0));
    run.chapterMsCount = std::max<int64_t>(0, intOr(*ms, "count", 0));
  }
  run.startedAt = optInt(j, "startedAt");
  run.updatedAt = intOr(j, "updatedAt", 0);
  if (const Json* why = entry(j, "pauseReason"); why != nullptr && why->is_string()) {
    run.pauseReason = why->get<std::string>();
  }
  return std::optional<MemoryRun>(std::move(run));
}

Json failuresJson(const std::vector<MemoryRunFailure>& failed) {
  Json out = Json::array();
  for (const auto& f : failed) {
    out.push_back(Json{{"chapterId", f.chapterId},
                       {"title", f.title},
                       {"seqNo", f.seqNo ? Json(*f.seqNo) : Json(nullptr)},
                       {"error", f.error}});
  }
  return out;
}

// Leaves chapterIds out, so state sent to the page carries counts only.
Json memoryRunJson(const MemoryRun& run) {
  Json j{{"projectId", run.projectId},
         {"next", run.next},
         {"segmentFrom", run.segmentFrom},
         {"markFinal", run.markFinal},
         {"status", run.status},
         {"failed", failuresJson(run.failed)},
         {"built", run.built},
         {"proposals", run.proposals},
         {"chapterMs", Json{{"sum", run.chapterMsSum}, {"count", run.chapterMsCount}}}};
  if (run.startedAt) j["startedAt"] = *run.startedAt;
  j["updatedAt"] = run.updatedAt;
  if (run.pauseReason) j["pauseReason"] = *run.pauseReason;
  return j;
}

std::string writeMemoryRun(const MemoryRun& run) {
  Json j = memoryRunJson(run);
  j["chapterIds"] = run.chapterIds;
  return dumpJson(j);
}

}  // namespace qn::pipeline
