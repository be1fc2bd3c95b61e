#include "db/passage_index.h"

#include <algorithm>
#include <set>

#include "common/jstext.h"
#include "common/text_measures.h"
#include "common/utf8.h"
#include "db/database.h"
#include "db/transaction.h"

namespace qn {

namespace {

// Below this many passages no pair counts as common: with one passage in
// the index, its every pair is in all of them.
constexpr int64_t kMinPassagesForWeights = 4;

constexpr const char* kDeleteChapterSql =
    "DELETE FROM passages WHERE project_id = ?1 AND ref_type = 'chapter' AND ref_id = ?2";
constexpr const char* kInsertSql =
    "INSERT INTO passages (project_id, ref_type, ref_id, place, text_from, text_to, text) "
    "VALUES (?1, 'chapter', ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kDropChapterSql =
    "DELETE FROM passages WHERE project_id = (SELECT project_id FROM chapters WHERE id = ?1) "
    "AND ref_type = 'chapter' AND ref_id = ?1";
constexpr const char* kDropProjectSql = "DELETE FROM passages WHERE project_id = ?1";
constexpr const char* kPassageCountSql = "SELECT COUNT(*) FROM passages";
constexpr const char* kPairDocsSql = "SELECT doc FROM passage_text_vocab WHERE term = ?1";

// The FTS cursor drives the join (CROSS JOIN keeps that order): each match
// is looked up by key in passages and then in chapters, so passages of
// other books and of deleted chapters fall out before the limit is applied.
constexpr const char* kSearchSql =
    "SELECT p.ref_id, c.seq_no, c.title, p.place, p.text_from, p.text_to, p.text, "
    "bm25(passage_text_index) AS score "
    "FROM passage_text_index CROSS JOIN passages p ON p.id = passage_text_index.rowid "
    "CROSS JOIN chapters c ON c.id = p.ref_id AND c.project_id = p.project_id "
    "WHERE passage_text_index MATCH ?1 AND p.project_id = ?2 AND p.ref_type = 'chapter' "
    "ORDER BY score, p.id LIMIT ?3";
constexpr const char* kFindSql =
    "SELECT p.ref_id, c.seq_no, c.title, p.place, p.text_from, p.text_to, p.text, 0.0 AS score "
    "FROM passages p JOIN chapters c ON c.id = p.ref_id AND c.project_id = p.project_id "
    "WHERE p.project_id = ?1 AND p.ref_type = 'chapter' AND p.ref_id = ?2 AND p.text = ?3 "
    "ORDER BY p.place LIMIT 1";

// Spaces and punctuation (ASCII, Latin-1, general punctuation, CJK symbols,
// full-width forms) join no pair of a probe.
bool isWordChar(char32_t cp) {
  if (pipeline::isIdeograph(cp)) return true;
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  if (js::isSpace(cp)) return false;
  if (cp <= 0xBF) return false;
  if (cp >= 0x2000 && cp <= 0x206F) return false;
  if (cp >= 0x3000 && cp <= 0x303F) return false;
  if (cp >= 0xFE30 && cp <= 0xFE4F) return false;
  if (cp >= 0xFF00 && cp <= 0xFF0F) return false;
  if (cp >= 0xFF1A && cp <= 0xFF20) return false;
  if (cp >= 0xFF3B && cp <= 0xFF40) return false;
  if (cp >= 0xFF5B && cp <= 0xFF65) return false;
  return true;
}

// Distinct pairs of adjacent word characters, in order of first occurrence.
std::vector<std::string> wordPairs(std::string_view s) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  size_t prevStart = 0;
  bool prevWord = false;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t cp = utf8::decodeAt(s, i);
    const bool word = isWordChar(cp);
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

Result<std::vector<PassageMatch>> matches(Database& db, const char* sql, const Params& params) {
  std::vector<PassageMatch> out;
  QN_TRY(forEachRow(db, sql, params, [&](sqlite3_stmt* st) {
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
  }));
  return out;
}

}  // namespace

Status storeChapterPassages(Database& db, const std::string& projectId, const std::string& chapterId,
                            const std::vector<StoredPassage>& passages) {
  return inTransaction(db, Transaction::Mode::Immediate, [&]() -> Status {
    QN_TRY(run(db, kDeleteChapterSql, {projectId, chapterId}));
    int64_t place = 0;
    for (const auto& p : passages) {
      QN_TRY(run(db, kInsertSql, {projectId, chapterId, place++, p.from, p.to, p.text}));
    }
    return okStatus();
  });
}

Result<std::string> probeQuery(Database& db, std::string_view probe) {
  const std::vector<std::string> pairs = wordPairs(probe);
  if (pairs.empty()) return std::string();
  QN_ASSIGN_OR_RETURN(Param total, queryScalar(db, kPassageCountSql));
  const int64_t n = intOf(total);
  struct Weighed {
    int64_t docs;
    size_t order;
  };
  std::vector<Weighed> kept;
  for (size_t i = 0; i < pairs.size(); ++i) {
    QN_ASSIGN_OR_RETURN(Param docs, queryScalar(db, kPairDocsSql, {pairs[i]}));
    const int64_t d = intOf(docs);
    // In no passage: nothing to find. In half of them or more: BM25's IDF
    // is clamped to (almost) nothing — unless the index is so small that
    // every passage is a fair candidate anyway.
    if (d == 0 || (n >= kMinPassagesForWeights && 2 * d >= n)) continue;
    kept.push_back({d, i});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Weighed& a, const Weighed& b) { return a.docs < b.docs; });
  if (kept.size() > kMaxProbePairs) kept.resize(kMaxProbePairs);
  std::sort(kept.begin(), kept.end(), [](const Weighed& a, const Weighed& b) { return a.order < b.order; });
  std::string out;
  for (const auto& w : kept) {
    if (!out.empty()) out += " OR ";
    out += quoted(pairs[w.order]);
  }
  return out;
}

Result<std::vector<PassageMatch>> searchPassagesByWords(Database& db, const std::string& projectId,
                                                        std::string_view probe, int64_t k) {
  if (k <= 0) return std::vector<PassageMatch>{};
  QN_ASSIGN_OR_RETURN(std::string query, probeQuery(db, probe));
  if (query.empty()) return std::vector<PassageMatch>{};
  return matches(db, kSearchSql, {query, projectId, k});
}

Result<std::vector<PassageMatch>> findPassage(Database& db, const std::string& projectId,
                                              const std::string& chapterId, const std::string& text) {
  return matches(db, kFindSql, {projectId, chapterId, text});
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
