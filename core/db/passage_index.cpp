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

// Below this many passages in the index BM25 weighs no pair (a pair in one
// of two passages is in half of them): every passage matching the probe is
// a fair candidate then.
constexpr int64_t kMinPassagesForWeights = 4;
// A passage whose score is above this matched only pairs BM25 weighs at
// nothing (FTS5 clamps the IDF of a pair in half the passages or more to a
// millionth): it says nothing about the probe and does not come back.
constexpr double kWeightless = -1e-3;
// Candidates the index ranks before the book's existing chapters are kept;
// more are asked for when too few of them are the book's.
constexpr int64_t kMinCandidates = 64;
constexpr int64_t kCandidatesPerHit = 8;

constexpr const char* kDeleteChapterSql =
    "DELETE FROM passages WHERE project_id = ?1 AND ref_type = 'chapter' AND ref_id = ?2";
constexpr const char* kInsertSql =
    "INSERT INTO passages (project_id, ref_type, ref_id, place, text_from, text_to, text) "
    "VALUES (?1, 'chapter', ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kDropChapterSql =
    "DELETE FROM passages WHERE project_id = (SELECT project_id FROM chapters WHERE id = ?1) "
    "AND ref_type = 'chapter' AND ref_id = ?1";
constexpr const char* kDropProjectSql = "DELETE FROM passages WHERE project_id = ?1";
// Whether the index holds fewer than kMinPassagesForWeights passages, without
// counting them all.
constexpr const char* kFewPassagesSql = "SELECT COUNT(*) FROM (SELECT 1 FROM passages LIMIT ?1)";

// The index ranks its best candidates by bm25() (one MATCH, the top few
// sorted); each is then looked up by key in passages and chapters. A
// candidate of another book or of a deleted chapter comes back with a null
// chapter, so the caller knows how many candidates were read.
constexpr const char* kSearchSql =
    "SELECT c.id, c.seq_no, c.title, p.place, p.text_from, p.text_to, p.text, m.score "
    "FROM (SELECT rowid AS id, bm25(passage_text_index) AS score FROM passage_text_index "
    "      WHERE passage_text_index MATCH ?1 ORDER BY score, rowid LIMIT ?2) m "
    "LEFT JOIN passages p ON p.id = m.id AND p.project_id = ?3 AND p.ref_type = 'chapter' "
    "LEFT JOIN chapters c ON c.id = p.ref_id AND c.project_id = p.project_id "
    "ORDER BY m.score, m.id";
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

// Rows of kSearchSql or kFindSql; `read` counts every row, `out` gets those
// whose chapter exists.
Status matches(Database& db, const char* sql, const Params& params, std::vector<PassageMatch>& out,
               int64_t* read = nullptr, double* lastScore = nullptr) {
  return forEachRow(db, sql, params, [&](sqlite3_stmt* st) {
    if (read != nullptr) ++*read;
    if (lastScore != nullptr) *lastScore = sqlite3_column_double(st, 7);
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

std::string probeQuery(std::string_view probe) {
  std::vector<std::string> pairs = wordPairs(probe);
  if (pairs.size() > kMaxProbePairs) pairs.resize(kMaxProbePairs);
  std::string out;
  for (const auto& pair : pairs) {
    if (!out.empty()) out += " OR ";
    out += quoted(pair);
  }
  return out;
}

Result<std::vector<PassageMatch>> searchPassagesByWords(Database& db, const std::string& projectId,
                                                        std::string_view probe, int64_t k) {
  std::vector<PassageMatch> out;
  if (k <= 0) return out;
  const std::string query = probeQuery(probe);
  if (query.empty()) return out;
  for (int64_t candidates = std::max(kMinCandidates, k * kCandidatesPerHit);; candidates *= 8) {
    std::vector<PassageMatch> found;
    int64_t read = 0;
    double last = 0;
    QN_TRY(matches(db, kSearchSql, {query, candidates, projectId}, found, &read, &last));
    out.clear();
    for (auto& m : found) {
      if (static_cast<int64_t>(out.size()) == k || m.score > kWeightless) break;
      out.push_back(std::move(m));
    }
    // Enough, or every candidate that weighs anything was read.
    if (static_cast<int64_t>(out.size()) == k || read < candidates || last > kWeightless) break;
  }
  if (out.empty()) {
    // Nothing weighs anything: in a tiny index that is BM25's arithmetic,
    // not the probe's fault.
    QN_ASSIGN_OR_RETURN(Param few, queryScalar(db, kFewPassagesSql, {kMinPassagesForWeights}));
    if (intOf(few) < kMinPassagesForWeights) {
      QN_TRY(matches(db, kSearchSql, {query, kMinPassagesForWeights, projectId}, out));
      if (static_cast<int64_t>(out.size()) > k) out.resize(static_cast<size_t>(k));
    }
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
