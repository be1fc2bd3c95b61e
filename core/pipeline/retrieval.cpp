/*
 * Splits chapter text into stored passages and finds passages matching a probe text.
 * indexChapterPassages chunks a chapter, stores the passages with their places, then stores their
 * embeddings when the provider can embed. retrievePassages always ranks by keywords and also by
 * vectors when embeddings are available. When both rankings serve, it fuses them by reciprocal
 * rank, then fills in the chapter and place of passages found only by vector. retrievalReport
 * turns a Retrieval into JSON with short one-line snippets.
 */
#include "pipeline/retrieval.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "assist/prompt_text.h"
#include "common/jstext.h"
#include "common/text_measures.h"
#include "db/locked.h"
#include "db/passage_index.h"
#include "model/embeddings.h"
#include "pipeline/log.h"
#include "pipeline/records.h"
#include "services/vector_index.h"

namespace qn::pipeline {

namespace {

// The probe is cut to this many UTF-16 units before it is embedded.
constexpr size_t kProbeUnits = 512;
// Candidates each ranking offers the fusion: a passage far down one list
// can still rise when the other ranks it well.
constexpr int64_t kMinCandidates = 20;
// Pool size is max(20, k × 4): k = 3 gives 20 candidates per ranking, k = 10 gives 40.
constexpr int64_t kCandidatesPerHit = 4;
constexpr size_t kSnippetUnits = 60;

// A passage is the same in both rankings when its chapter and text are.
std::string keyOf(const std::string& chapterId, const std::string& text) { return chapterId + '\x1f' + text; }

// Stores the vectors of the chapter's passages; failures are logged and
// leave the chapter's earlier vectors.
void embedChapterPassages(App& app, const PassageOwner& owner, const std::vector<std::string>& passages,
                          const CancelToken* signal) {
  auto vectors = embedTexts(app, passages, std::nullopt, signal);
  // A count mismatch or an empty first vector is skipped without a log line. Only a failed call is
  // logged.
  if (!vectors.ok() || vectors->size() != passages.size() || vectors->front().empty()) {
    if (!vectors.ok()) logLine("passage embedding failed: " + vectors.error());
    return;
  }
  std::vector<IndexedPassage> indexed;
  indexed.reserve(passages.size());
  for (size_t i = 0; i < passages.size(); ++i) indexed.push_back({passages[i], std::move((*vectors)[i])});
  // The dimension comes from the first vector, and the store's vector dimension is ensured before
  // the passages' vectors are replaced.
  const auto dim = static_cast<int64_t>(indexed.front().embedding.size());
  auto written = withDbLock(app.db.get(), [&](Database& db) -> Result<int64_t> {
    QN_TRY(ensureVectorDimension(db, dim));
    return replacePassages(db, owner, std::move(indexed));
  });
  if (!written.ok()) logLine("passage vectors not stored: " + written.error());
}

// The vector ranking's keys, or an error saying why it did not serve.
Result<std::vector<PassageHit>> vectorRanking(App& app, const std::string& projectId, const std::string& probe,
                                              int64_t k, const CancelToken* signal) {
  QN_ASSIGN_OR_RETURN(auto vectors, embedTexts(app, {js::utf16Prefix(probe, kProbeUnits)}, std::nullopt, signal));
  // An empty reply is turned into an error, so the caller falls back to keywords and shows the
  // reason.
  if (vectors.size() != 1 || vectors.front().empty()) return err("嵌入服务未返回向量");
  const Embedding& query = vectors.front();
  return withDbLock(app.db.get(), [&](Database& db) -> Result<std::vector<PassageHit>> {
    QN_TRY(ensureVectorDimension(db, static_cast<int64_t>(query.size())));
    return searchPassages(db, projectId, query, k);
  });
}

RetrievedPassage fromMatch(PassageMatch m) {
  return {std::move(m.chapterId), m.seqNo, std::move(m.title), m.from, m.to, std::move(m.text)};
}

}  // namespace

std::optional<size_t> indexChapterPassages(App& app, const std::string& projectId,
                                           const std::string& chapterId, const std::string& body,
                                           const CancelToken* signal) {
  // An empty chunk list returns nullopt, and nothing is stored.
  const std::vector<std::string> passages = chunkText(body);
  if (passages.empty()) return std::nullopt;
  const PassageOwner owner{projectId, "chapter", chapterId};
  const std::vector<StoredPassage> placed = placePassages(body, passages);
  // The passages are stored before embedding, so keyword search finds the chapter even when
  // embedding fails. A store failure returns nullopt, and no embedding is attempted.
  auto stored = withDbLock(app.db.get(), [&](Database& db) -> Status {
    return storeChapterPassages(db, owner.projectId, owner.refId, placed);
  });
  if (!stored.ok()) {
    logLine("passages not stored: " + stored.error());
    return std::nullopt;
  }
  if (embeddingsAvailable(app)) embedChapterPassages(app, owner, passages, signal);
  // The count is returned even when embedding failed, because that failure is only logged.
  return passages.size();
}

// An empty or unknown method gives an empty label.
std::string retrievalMethodLabel(const std::string& method) {
  if (method == "lexical") return "关键词";
  if (method == "vector") return "向量";
  if (method == "hybrid") return "混合";
  return "";
}

std::vector<std::string> fuseRankings(const std::vector<std::vector<std::string>>& rankings, size_t k) {
  struct Fused {
    double score = 0;
    size_t bestRank = SIZE_MAX;
    size_t bestList = SIZE_MAX;
  };
  std::unordered_map<std::string, Fused> byKey;
  std::vector<std::string> keys;
  for (size_t list = 0; list < rankings.size(); ++list) {
    for (size_t i = 0; i < rankings[list].size(); ++i) {
      const std::string& key = rankings[list][i];
      auto [it, added] = byKey.try_emplace(key);
      if (added) keys.push_back(key);
      Fused& f = it->second;
      // Each appearance adds 1/(kFusionK + rank), with rank counting from 1. A key found in both
      // lists sums two terms, so it beats a key found high in only one list.
      f.score += 1.0 / (kFusionK + static_cast<double>(i + 1));
      // Ties on score go to the better single position, then to the earlier list (the keyword list
      // in retrievePassages).
      if (i < f.bestRank || (i == f.bestRank && list < f.bestList)) {
        f.bestRank = i;
        f.bestList = list;
      }
    }
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    const Fused& x = byKey.at(a);
    const Fused& y = byKey.at(b);
    if (x.score != y.score) return x.score > y.score;
    if (x.bestRank != y.bestRank) return x.bestRank < y.bestRank;
    return x.bestList < y.bestList;
  });
  // Keys start in first-seen order, and the stable sort keeps that order for full ties before the
  // list is cut to k.
  if (keys.size() > k) keys.resize(k);
  return keys;
}

Retrieval retrievePassages(App& app, const std::string& projectId, const std::string& probe, int64_t k,
                           const std::function<bool(const std::string& chapterId)>& chapterExists,
                           const CancelToken* signal) {
  Retrieval out;
  // A blank probe or a non-positive k returns an empty Retrieval with no method and no note.
  if (js::isBlank(probe) || k <= 0) return out;
  // With no chapterExists callback, every chapter counts as existing.
  auto exists = [&](const std::string& id) { return !chapterExists || chapterExists(id); };
  const bool withVectors = embeddingsAvailable(app);
  const int64_t pool = withVectors ? std::max(kMinCandidates, k * kCandidatesPerHit) : k;

  // Keyword ranking: always, no model involved.
  std::vector<std::string> lexicalKeys;
  std::map<std::string, RetrievedPassage> known;
  auto lexical = withDbLock(app.db.get(), [&](Database& db) { return searchPassagesByWords(db, projectId, probe, pool); });
  if (lexical.ok()) {
    for (auto& m : *lexical) {
      if (!exists(m.chapterId)) continue;
      std::string key = keyOf(m.chapterId, m.text);
      known.emplace(key, fromMatch(std::move(m)));
      lexicalKeys.push_back(std::move(key));
    }
  } else {
    logLine("keyword retrieval failed: " + lexical.error());
  }

  // Vector ranking, when the provider can embed.
  std::vector<std::string> vectorKeys;
  bool vectorServed = false;
  if (withVectors) {
    auto hits = vectorRanking(app, projectId, probe, pool, signal);
    if (hits.ok()) {
      vectorServed = true;
      for (auto& h : *hits) {
        if (h.refType != "chapter" || !exists(h.refId)) continue;
        std::string key = keyOf(h.refId, h.text);
        // A vector-only passage gets a placeholder with an empty title and zero seqNo, from and
        // to; it is completed after selection.
        if (known.count(key) == 0) known.emplace(key, RetrievedPassage{h.refId, 0, "", 0, 0, h.text});
        vectorKeys.push_back(std::move(key));
      }
    } else {
      logLine("vector retrieval failed: " + hits.error());
      // The note tells the author that this retrieval fell back to keywords.
      out.note = "向量检索未成功，本次仅用关键词检索：" + hits.error();
    }
  }

  std::vector<std::string> chosen;
  // When both rankings fail, method stays empty and no passages are returned.
  if (lexical.ok() && vectorServed) {
    out.method = "hybrid";
    chosen = fuseRankings({lexicalKeys, vectorKeys}, static_cast<size_t>(k));
  } else if (lexical.ok()) {
    out.method = "lexical";
    chosen = std::move(lexicalKeys);
  } else if (vectorServed) {
    out.method = "vector";
    chosen = std::move(vectorKeys);
  }
  // A single list was fetched with a pool of candidates, so it is cut to k here.
  if (chosen.size() > static_cast<size_t>(k)) chosen.resize(static_cast<size_t>(k));
  for (const auto& key : chosen) {
    RetrievedPassage p = known.at(key);
    // An empty title marks a passage whose place is still unknown. If the lookup fails or finds
    // nothing, the placeholder is returned as it is.
    if (p.title.empty()) {
      // Found by vector only: its chapter and place from the passage store.
      auto found = withDbLock(app.db.get(), [&](Database& db) { return findPassage(db, projectId, p.chapterId, p.text); });
      if (found.ok() && !found->empty()) p = fromMatch(std::move(found->front()));
    }
    out.passages.push_back(std::move(p));
  }
  return out;
}

Json retrievalReport(const Retrieval& r) {
  Json passages = Json::array();
  for (const auto& p : r.passages) {
    std::string flat;
    // Line breaks become spaces, so each snippet stays on one line.
    for (char c : p.text) flat += (c == '\n' || c == '\r') ? ' ' : c;
    const std::string trimmed = js::trim(flat);
    std::string snippet = js::utf16Prefix(trimmed, kSnippetUnits);
    // The ellipsis is added only when the text was actually cut.
    if (snippet.size() < trimmed.size()) snippet += "…";
    passages.push_back(Json{{"chapterId", p.chapterId},
                            {"seqNo", p.seqNo},
                            {"title", p.title},
                            {"from", p.from},
                            {"to", p.to},
                            {"snippet", std::move(snippet)}});
  }
  // An empty method or note is sent as null rather than "".
  return Json{{"method", r.method.empty() ? Json(nullptr) : Json(r.method)},
              {"label", retrievalMethodLabel(r.method)},
              {"note", r.note.empty() ? Json(nullptr) : Json(r.note)},
              {"passages", std::move(passages)}};
}

}  // namespace qn::pipeline
