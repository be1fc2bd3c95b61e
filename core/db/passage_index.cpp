#include "db/passage_index.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <unordered_map>

#include "common/jstext.h"
#include "common/text_measures.h"
#include "common/utf8.h"
#include "db/database.h"
#include "db/search_index.h"
#include "db/transaction.h"

namespace qn {

namespace {

// Below this many passages in the index BM25 weighs no pair (a pair in one
// of two passages is in half of them): every pair the probe shares with a
// passage counts then.
constexpr int64_t kMinPassagesForWeights = 4;
// The weight of a pair BM25's IDF puts at nothing or below (FTS5's bm25()
// clamps it the same way), for the tiny index above.
constexpr double kLeastWeight = 1e-6;
// Passages read from the kept pairs' lists at most: the rarest pairs are
// taken first, so a name is always read, and a probe of pairs each in
// thousands of passages stays a bounded search.
constexpr int64_t kMaxPostings = 40000;

constexpr const char* kChapterRowsSql =
    "SELECT id, place, text_from, text_to, text FROM passages "
    "WHERE project_id = ?1 AND ref_type = 'chapter' AND ref_id = ?2 ORDER BY place, id";
constexpr const char* kDeleteRowSql = "DELETE FROM passages WHERE id = ?1";
constexpr const char* kMoveRowSql = "UPDATE passages SET place = ?2, text_from = ?3, text_to = ?4 WHERE id = ?1";
constexpr const char* kInsertSql =
    "INSERT INTO passages (project_id, ref_type, ref_id, place, text_from, text_to, text) "
    "VALUES (?1, 'chapter', ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kDropChapterSql =
    "DELETE FROM passages WHERE project_id = (SELECT project_id FROM chapters WHERE id = ?1) "
    "AND ref_type = 'chapter' AND ref_id = ?1";
constexpr const char* kDropProjectSql = "DELETE FROM passages WHERE project_id = ?1";
// The oldest queued passages, a batch at a time: the last id of the batch,
// then the batch into the index and out of the queue.
constexpr int64_t kIndexBatch = 32;
constexpr const char* kBatchEndSql =
    "SELECT MAX(id) FROM (SELECT id FROM passages_unindexed ORDER BY id LIMIT ?1)";
constexpr const char* kIndexBatchSql =
    "INSERT INTO passage_text_index (rowid, text) SELECT p.id, p.text FROM passages_unindexed q "
    "JOIN passages p ON p.id = q.id WHERE q.id <= ?1 ORDER BY q.id";
constexpr const char* kUnqueueBatchSql = "DELETE FROM passages_unindexed WHERE id <= ?1";
constexpr const char* kQueuedCountSql = "SELECT COUNT(*) FROM passages_unindexed";
// Passages in the index, BM25's N (its row count, read from the index's own
// table of passage lengths, the smallest that has a row per passage).
constexpr const char* kPassageCountSql = "SELECT COUNT(*) FROM passage_text_index_docsize";
// How many passages hold each of the pairs (a JSON array of them): the
// vocabulary table is looked up by term, pair by pair.
constexpr const char* kPairDocsSql =
    "SELECT v.term, v.doc FROM json_each(?1) j CROSS JOIN passage_text_vocab v ON v.term = j.value";

// The passages that hold one pair (the index's list for it).
constexpr const char* kPostingsSql = "SELECT rowid FROM passage_text_index WHERE passage_text_index MATCH ?1";
// One candidate with its chapter; a candidate of another book, or of a
// chapter that is gone, has a null chapter.
constexpr const char* kCandidateSql =
    "SELECT c.id, c.seq_no, c.title, p.place, p.text_from, p.text_to, p.text, ?2 AS score "
    "FROM passages p LEFT JOIN chapters c ON c.id = p.ref_id AND c.project_id = p.project_id "
    "WHERE p.id = ?1 AND p.project_id = ?3 AND p.ref_type = 'chapter'";
constexpr const char* kFindSql =
    "SELECT p.ref_id, c.seq_no, c.title, p.place, p.text_from, p.text_to, p.text, 0.0 AS score "
    "FROM passages p JOIN chapters c ON c.id = p.ref_id AND c.project_id = p.project_id "
    "WHERE p.project_id = ?1 AND p.ref_type = 'chapter' AND p.ref_id = ?2 AND p.text = ?3 "
    "ORDER BY p.place LIMIT 1";

// Distinct pairs of adjacent word characters, in order of first occurrence.
std::vector<std::string> wordPairs(std::string_view s) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  size_t prevStart = 0;
  bool prevWord = false;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t cp = utf8::decodeAt(s, i);
    const bool word = isWordCharacter(cp);
    if (word && prevWord) {
      std::string pair(s.substr(prevStart, i - prevStart));
      if (seen.insert(pair).second) out.push_back(std::move(pair));
    }
    prevStart = start;
    prevWord = word;
  }
  return out;
}

std::string quoted(const std::string& term) {
  std::string out = "\"";
  for (char c : term) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + '"';
}

int64_t intOf(const Param& p) {
  const auto* v = std::get_if<int64_t>(&p);
  return v == nullptr ? 0 : *v;
}

// Rows of kCandidateSql or kFindSql whose chapter exists.
Status matches(Database& db, const char* sql, const Params& params, std::vector<PassageMatch>& out) {
  return forEachRow(db, sql, params, [&](sqlite3_stmt* st) {
    if (sqlite3_column_type(st, 0) == SQLITE_NULL) return;
    auto text = [&](int i) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return p == nullptr ? std::string()
                          : utf8::sanitize(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, i))));
    };
    PassageMatch m;
    m.chapterId = text(0);
    m.seqNo = sqlite3_column_int64(st, 1);
    m.title = text(2);
    m.place = sqlite3_column_int64(st, 3);
    m.from = sqlite3_column_int64(st, 4);
    m.to = sqlite3_column_int64(st, 5);
    m.text = text(6);
    m.score = sqlite3_column_double(st, 7);
    out.push_back(std::move(m));
  });
}

// The pairs of a probe a search reads, and the passages of the index.
struct ProbeTerms {
  std::vector<std::string> pairs;
  std::vector<int64_t> docs;  // passages holding each pair
  int64_t passages = 0;
};

// The probe's pairs that weigh something by BM25's rule, the rarest first
// (ties in the probe's order), at most kMaxProbePairs of them and
// kMaxPostings passages in all: a rare pair (a name, a place, an object) is
// what finds the passage, and each pair costs the search every passage that
// holds it.
Result<ProbeTerms> weightyPairs(Database& db, std::string_view probe) {
  std::vector<std::string> pairs = wordPairs(probe);
  if (pairs.size() > kMaxLookedUpPairs) pairs.resize(kMaxLookedUpPairs);
  ProbeTerms out;
  if (pairs.empty()) return out;
  QN_ASSIGN_OR_RETURN(Param total, queryScalar(db, kPassageCountSql));
  out.passages = intOf(total);
  const int64_t passages = out.passages;
  Json asked = Json::array();
  for (const auto& pair : pairs) asked.push_back(pair);
  struct Weighed {
    std::string pair;
    int64_t docs;
  };
  std::unordered_map<std::string, int64_t> docsOf;
  QN_TRY(forEachRow(db, kPairDocsSql, {asked.dump()}, [&](sqlite3_stmt* st) {
    const auto* term = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    docsOf[std::string(term, static_cast<size_t>(sqlite3_column_bytes(st, 0)))] = sqlite3_column_int64(st, 1);
  }));
  std::vector<Weighed> weighed;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto it = docsOf.find(pairs[i]);
    if (it == docsOf.end() || it->second <= 0) continue;  // in no passage
    // BM25's IDF is nothing for a pair in half the passages or more; in a
    // tiny index every pair is in half of them, and every one is kept.
    if (passages >= kMinPassagesForWeights && 2 * it->second >= passages) continue;
    weighed.push_back({pairs[i], it->second});
  }
  std::stable_sort(weighed.begin(), weighed.end(), [](const Weighed& a, const Weighed& b) { return a.docs < b.docs; });
  int64_t postings = 0;
  for (auto& w : weighed) {
    if (out.pairs.size() == kMaxProbePairs || (!out.pairs.empty() && postings + w.docs > kMaxPostings)) break;
    postings += w.docs;
    out.pairs.push_back(std::move(w.pair));
    out.docs.push_back(w.docs);
  }
  return out;
}

}  // namespace

Status storeChapterPassages(Database& db, const std::string& projectId, const std::string& chapterId,
                            const std::vector<StoredPassage>& passages) {
  return inTransaction(db, Transaction::Mode::Immediate, [&]() -> Status {
    // A passage whose text the chapter already holds keeps its row (its
    // place and span updated, which the index does not see): only text that
    // changed is queued for the index, and re-finalising an edited chapter
    // pays for its edits, not for the whole chapter again.
    struct Row {
      int64_t id, place, from, to;
    };
    std::unordered_multimap<std::string, Row> held;
    QN_TRY(forEachRow(db, kChapterRowsSql, {projectId, chapterId}, [&](sqlite3_stmt* st) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 4));
      held.emplace(std::string(text == nullptr ? "" : text, static_cast<size_t>(sqlite3_column_bytes(st, 4))),
                   Row{sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2),
                       sqlite3_column_int64(st, 3)});
    }));
    std::vector<std::pair<int64_t, const StoredPassage*>> fresh;
    int64_t place = 0;
    for (const auto& p : passages) {
      const auto it = held.find(p.text);
      if (it == held.end()) {
        fresh.emplace_back(place++, &p);
        continue;
      }
      const Row row = it->second;
      held.erase(it);
      if (row.place != place || row.from != p.from || row.to != p.to) {
        QN_TRY(run(db, kMoveRowSql, {row.id, place, p.from, p.to}));
      }
      ++place;
    }
    std::vector<int64_t> gone;
    for (const auto& [text, row] : held) gone.push_back(row.id);
    std::sort(gone.begin(), gone.end());
    for (int64_t id : gone) QN_TRY(run(db, kDeleteRowSql, {id}));
    for (const auto& [at, p] : fresh) QN_TRY(run(db, kInsertSql, {projectId, chapterId, at, p->from, p->to, p->text}));
    return okStatus();
  });
}

Result<int64_t> indexQueuedPassages(Database& db, double budgetMs) {
  const auto start = std::chrono::steady_clock::now();
  QN_TRY(inTransaction(db, Transaction::Mode::Immediate, [&]() -> Status {
    for (;;) {
      QN_ASSIGN_OR_RETURN(Param last, queryScalar(db, kBatchEndSql, {kIndexBatch}));
      const auto* lastId = std::get_if<int64_t>(&last);
      if (lastId == nullptr) return okStatus();  // the queue is empty
      QN_TRY(run(db, kIndexBatchSql, {*lastId}));
      QN_TRY(run(db, kUnqueueBatchSql, {*lastId}));
      const double spent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (spent >= budgetMs) return okStatus();
    }
  }));
  QN_ASSIGN_OR_RETURN(Param left, queryScalar(db, kQueuedCountSql));
  return intOf(left);
}

Result<std::vector<PassageMatch>> searchPassagesByWords(Database& db, const std::string& projectId,
                                                        std::string_view probe, int64_t k) {
  std::vector<PassageMatch> out;
  if (k <= 0) return out;
  // Whatever is still queued first: a chapter finalised a moment ago is
  // found like any other (the background has usually emptied the queue).
  QN_TRY(indexQueuedPassages(db, kWholeQueue));
  QN_ASSIGN_OR_RETURN(const ProbeTerms terms, weightyPairs(db, probe));
  if (terms.pairs.empty()) return out;
  // BM25 over the kept pairs' lists, summed here rather than by bm25() over
  // an OR of them (which reads every matching passage's length and counts
  // its phrases, row by row): the index keeps no positions, so a pair
  // counts once in a passage, and passages are cut to about one length, so
  // the score is the sum of the IDFs of the pairs a passage holds.
  std::unordered_map<int64_t, double> score;
  const auto n = static_cast<double>(terms.passages);
  for (size_t i = 0; i < terms.pairs.size(); ++i) {
    const auto docs = static_cast<double>(terms.docs[i]);
    const double idf = std::max(kLeastWeight, std::log((n - docs + 0.5) / (docs + 0.5)));
    QN_TRY(forEachRow(db, kPostingsSql, {quoted(terms.pairs[i])},
                      [&](sqlite3_stmt* st) { score[sqlite3_column_int64(st, 0)] += idf; }));
  }
  std::vector<std::pair<int64_t, double>> ranked(score.begin(), score.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  // Best first, each looked up with its chapter; other books' passages and
  // those of chapters that are gone are passed over.
  for (const auto& [id, s] : ranked) {
    if (static_cast<int64_t>(out.size()) == k) break;
    QN_TRY(matches(db, kCandidateSql, {id, -s, projectId}, out));
  }
  return out;
}

Result<std::vector<PassageMatch>> findPassage(Database& db, const std::string& projectId,
                                              const std::string& chapterId, const std::string& text) {
  std::vector<PassageMatch> out;
  QN_TRY(matches(db, kFindSql, {projectId, chapterId, text}, out));
  return out;
}

std::vector<StoredPassage> placePassages(std::string_view body, const std::vector<std::string>& passages) {
  std::vector<StoredPassage> out;
  out.reserve(passages.size());
  size_t cursor = 0;
  auto units = [&](size_t bytes) { return static_cast<int64_t>(js::utf16Length(body.substr(0, bytes))); };
  for (const auto& text : passages) {
    // A passage is paragraphs of the body joined by a blank line, the first
    // possibly the tail of the previous passage: each piece is found in
    // order, the tail (before the cursor) not at all.
    size_t first = std::string_view::npos, end = cursor;
    size_t at = 0;
    while (at <= text.size()) {
      size_t stop = text.find("\n\n", at);
      if (stop == std::string::npos) stop = text.size();
      const std::string_view piece = js::trimView(std::string_view(text).substr(at, stop - at));
      if (!piece.empty()) {
        const size_t pos = body.find(piece, end);
        if (pos != std::string_view::npos) {
          if (first == std::string_view::npos) first = pos;
          end = pos + piece.size();
        }
      }
      at = stop + 2;
    }
    StoredPassage p;
    p.text = text;
    if (first != std::string_view::npos) {
      p.from = units(first);
      p.to = units(end);
      cursor = end;
    }
    out.push_back(std::move(p));
  }
  return out;
}

Status dropChapterPassages(Database& db, const std::string& chapterId) {
  QN_TRY(run(db, kDropChapterSql, {chapterId}));
  return okStatus();
}

Status dropProjectPassages(Database& db, const std::string& projectId) {
  QN_TRY(run(db, kDropProjectSql, {projectId}));
  return okStatus();
}

}  // namespace qn
