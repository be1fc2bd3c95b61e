#include "pipeline/retrieval.h"

#include "common/jstext.h"
#include "db/locked.h"
#include "services/vector_index.h"
#include "model/embeddings.h"
#include "assist/prompt_text.h"
#include "pipeline/records.h"
#include "common/text_measures.h"

namespace qn::pipeline {

namespace {

constexpr size_t kProbeUnits = 512;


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
  std::vector<IndexedPassage> indexed;
  indexed.reserve(passages.size());
  for (size_t i = 0; i < passages.size(); ++i) {
    indexed.push_back({passages[i], std::move((*vectors)[i])});
  }
  const int64_t dim = static_cast<int64_t>(indexed.front().embedding.size());
  const PassageOwner owner{projectId, "chapter", field(chapter, "id")};
  auto written = withDbLock(app.db.get(), [&](Database& db) -> Result<int64_t> {
    QN_TRY(ensureVectorDimension(db, dim));
    return replacePassages(db, owner, std::move(indexed));
  });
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
  auto hits = withDbLock(app.db.get(), [&](Database& db) -> Result<std::vector<PassageHit>> {
    QN_TRY(ensureVectorDimension(db, static_cast<int64_t>(query.size())));
    return searchPassages(db, projectId, query, k);
  });
  if (!hits.ok()) return out;
  for (auto& hit : *hits) {
    if (hit.refType == "chapter" && chapterExists && !chapterExists(hit.refId)) continue;
    out.push_back(std::move(hit.text));
  }
  return out;
}

}  // namespace qn::pipeline
