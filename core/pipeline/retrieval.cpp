#include "pipeline/retrieval.h"

#include "common/jstext.h"
#include "model/embeddings.h"
#include "assist/prompt_text.h"
#include "pipeline/records.h"
#include "common/text_measures.h"

namespace qn::pipeline {

namespace {

constexpr size_t kProbeUnits = 512;

Json vectorJson(const Embedding& v) {
  Json out = Json::array();
  for (float x : v) out.push_back(x);
  return out;
}

}  // namespace

std::optional<size_t> indexChapterPassages(App& app, const std::string& projectId,
                                           const Json& chapter, const CancelToken* signal) {
  if (!embeddingsAvailable(app)) return std::nullopt;
  const std::vector<std::string> passages = chunkText(field(chapter, "content"));
  if (passages.empty()) return std::nullopt;
  auto vectors = embedTexts(app, passages, std::nullopt, signal);
  if (!vectors.ok() || vectors->size() != passages.size() || vectors->front().empty()) {
    return std::nullopt;
  }
  if (!invoke(app, "ensure_vec_dim",
              Json{{"dim", static_cast<int64_t>(vectors->front().size())}}).ok()) {
    return std::nullopt;
  }
  Json chunks = Json::array();
  for (size_t i = 0; i < passages.size(); ++i) {
    chunks.push_back(Json{{"text", passages[i]}, {"embedding", vectorJson((*vectors)[i])}});
  }
  auto written = invoke(app, "vec_replace_chunks",
                        Json{{"projectId", projectId},
                             {"refType", "chapter"},
                             {"refId", field(chapter, "id")},
                             {"chunks", std::move(chunks)}});
  if (!written.ok()) return std::nullopt;
  return passages.size();
}

std::vector<std::string> retrievePassages(
    App& app, const std::string& projectId, const std::string& probe, int64_t k,
    const std::function<bool(const std::string& chapterId)>& chapterExists,
    const CancelToken* signal) {
  std::vector<std::string> out;
  if (probe.empty() || k <= 0 || !embeddingsAvailable(app)) return out;
  auto vectors = embedTexts(app, {js::utf16Prefix(probe, kProbeUnits)}, std::nullopt, signal);
  if (!vectors.ok() || vectors->size() != 1 || vectors->front().empty()) return out;
  const Embedding& query = vectors->front();
  if (!invoke(app, "ensure_vec_dim", Json{{"dim", static_cast<int64_t>(query.size())}}).ok()) {
    return out;
  }
  auto hits = invoke(app, "vec_search",
                     Json{{"projectId", projectId}, {"queryEmbedding", vectorJson(query)}, {"k", k}});
  if (!hits.ok() || !hits->is_array()) return out;
  for (const auto& hit : *hits) {
    if (field(hit, "ref_type") == "chapter" && chapterExists &&
        !chapterExists(field(hit, "ref_id"))) {
      continue;
    }
    out.push_back(field(hit, "chunk_text"));
  }
  return out;
}

}  // namespace qn::pipeline
