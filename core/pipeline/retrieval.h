// The retrieval index, client side: passages of finalised chapters, and the
// search for passages near a new chapter's outline.
//
// Passages are cut and stored at every finalisation and memory build,
// whatever the provider: the keyword index over them (db/passage_index.h)
// needs no model. With an embedding-capable provider they are embedded too
// and go into the vector index.
//
// A search always runs the keyword ranking (BM25 over character pairs).
// With an embedding model it also runs the vector ranking and fuses the two
// by reciprocal rank fusion; when the embedding request or the vector index
// fails, the keyword hits serve alone and the report says so. No failure
// here fails a generation. Hits whose chapter no longer exists are dropped,
// so deleted text never returns into a prompt.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "kernel/app.h"
#include "kernel/cancel.h"

namespace qn::pipeline {

// The constant of reciprocal rank fusion: a passage at rank r of a ranking
// adds 1 / (kFusionK + r), r counted from 1.
inline constexpr double kFusionK = 60;

// Cuts a chapter's body into passages and stores them (and, with an
// embedding model, their vectors, in one request). The number of passages
// stored, or nothing when the body gives none or storing failed. A failed
// embedding leaves the stored passages and the chapter's earlier vectors.
std::optional<size_t> indexChapterPassages(App& app, const std::string& projectId,
                                           const std::string& chapterId, const std::string& body,
                                           const CancelToken* signal = nullptr);

// Which rankings served a search: "lexical" (关键词), "vector" (向量),
// "hybrid" (混合), or "" when none did.
struct RetrievedPassage {
  std::string chapterId;
  int64_t seqNo = 0;
  std::string title;
  int64_t from = 0;  // where it lay in the chapter body (UTF-16 units)
  int64_t to = 0;
  std::string text;
};

struct Retrieval {
  std::string method;
  std::vector<RetrievedPassage> passages;
  std::string note;  // why the vector ranking did not serve, when it should have
};

// The method's name as the author reads it ("关键词", "向量", "混合"; "" for none).
std::string retrievalMethodLabel(const std::string& method);

// The k passages best matching the probe text (outline and key details),
// best first. Hits owned by a chapter for which chapterExists answers false
// are dropped.
Retrieval retrievePassages(App& app, const std::string& projectId, const std::string& probe, int64_t k,
                           const std::function<bool(const std::string& chapterId)>& chapterExists,
                           const CancelToken* signal = nullptr);

// Reciprocal rank fusion of rankings of keys (best first): each key scores
// the sum of 1 / (kFusionK + rank) over the rankings holding it. The first
// k keys by score; ties go to the key ranked best anywhere, then to the
// earlier ranking.
std::vector<std::string> fuseRankings(const std::vector<std::vector<std::string>>& rankings, size_t k);

// The report of a search for the context package: {method, label, note,
// passages: [{chapterId, seqNo, title, from, to, snippet}]}.
Json retrievalReport(const Retrieval& r);

}  // namespace qn::pipeline
