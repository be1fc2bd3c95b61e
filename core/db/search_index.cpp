#include "db/search_index.h"

#include <chrono>
#include <set>
#include <vector>

#include "common/jstext.h"
#include "common/text_measures.h"
#include "common/utf8.h"
#include "db/transaction.h"

namespace qn {

namespace {

// Pairs ANDed at most in one index query; any subset still finds every
// chapter that holds the words (the text decides), fewer terms read less.
constexpr size_t kMaxPairs = 12;

// The tokenizer's one option, "words": only pairs of two word characters
// (see isWordCharacter). Its handle says which kind of pairs it cuts.
constexpr const char* kWordsOption = "words";
int everyPair = 0;
int wordPairs = 0;

int pairCreate(void*, const char** args, int n, Fts5Tokenizer** out) {
  bool words = false;
  for (int i = 0; i < n; ++i) {
    if (std::string_view(args[i]) != kWordsOption) return SQLITE_ERROR;
    words = true;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(words ? &wordPairs : &everyPair);
  return SQLITE_OK;
}

void pairDelete(Fts5Tokenizer*) {}

// Every pair of adjacent characters, white space and punctuation included
// (the words searched may hold them too); with "words", only pairs of two
// word characters.
int pairTokenize(Fts5Tokenizer* handle, void* ctx, int, const char* text, int n,
                 int (*token)(void*, int, const char*, int, int, int)) {
  const bool wordsOnly = handle == reinterpret_cast<Fts5Tokenizer*>(&wordPairs);
  const std::string_view s(text, static_cast<size_t>(n));
  if (s.empty()) return SQLITE_OK;
  size_t a = 0;
  size_t b = 0;
  auto joins = [&](char32_t cp) { return !wordsOnly || isWordCharacter(cp); };
  bool aWord = joins(utf8::decodeAt(s, b));
  while (b < s.size()) {
    size_t c = b;
    const bool bWord = joins(utf8::decodeAt(s, c));
    if (aWord && bWord) {
      const int rc = token(ctx, 0, text + a, static_cast<int>(c - a), static_cast<int>(a), static_cast<int>(c));
      if (rc != SQLITE_OK) return rc;
    }
    a = b;
    b = c;
    aWord = bWord;
  }
  return SQLITE_OK;
}

fts5_api* fts5ApiOf(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  return api;
}

constexpr const char* kStaleSql = "SELECT rowid FROM chapter_search_stale ORDER BY rowid LIMIT 16";

}  // namespace

bool isWordCharacter(char32_t cp) {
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

bool registerSearchTokenizer(sqlite3* db) {
  fts5_api* api = fts5ApiOf(db);
  if (api == nullptr) return false;
  static fts5_tokenizer tokenizer = {pairCreate, pairDelete, pairTokenize};
  return api->xCreateTokenizer(api, "qn_bigram", nullptr, &tokenizer, nullptr) == SQLITE_OK;
}

std::string pairQuery(std::string_view words) {
  std::vector<size_t> starts;  // byte offset of each character
  for (size_t i = 0; i < words.size();) {
    starts.push_back(i);
    utf8::decodeAt(words, i);
  }
  starts.push_back(words.size());
  const size_t chars = starts.size() - 1;
  if (chars < 2) return "";
  // Pairs at every second character, and the last one, cover every
  // character of the words.
  std::vector<size_t> picks;
  for (size_t k = 0; k + 2 <= chars; k += 2) picks.push_back(k);
  if (picks.back() != chars - 2) picks.push_back(chars - 2);
  if (picks.size() > kMaxPairs) {
    std::vector<size_t> fewer;
    for (size_t j = 0; j < kMaxPairs; ++j) fewer.push_back(picks[j * (picks.size() - 1) / (kMaxPairs - 1)]);
    picks = std::move(fewer);
  }
  std::set<std::string> seen;
  std::string out;
  for (size_t k : picks) {
    std::string pair(words.substr(starts[k], starts[k + 2] - starts[k]));
    if (pair.find('\0') != std::string::npos || !seen.insert(pair).second) continue;
    std::string quoted = "\"";
    for (char c : pair) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    if (!out.empty()) out += " AND ";
    out += quoted;
  }
  return out;
}

Status checkSearchIndex(Database& db) {
  Transaction tx(db, Transaction::Mode::Immediate);
  QN_TRY(tx.begin());
  // Every chapter has exactly one key.
  int64_t chapters = 0, keyed = 0;
  QN_TRY(forEachRow(db,
                    "SELECT (SELECT COUNT(*) FROM chapters), (SELECT COUNT(*) FROM chapter_search_rows)", {},
                    [&](sqlite3_stmt* st) {
                      chapters = sqlite3_column_int64(st, 0);
                      keyed = sqlite3_column_int64(st, 1);
                    }));
  if (chapters != keyed) {
    QN_TRY(run(db, "DELETE FROM chapter_search_rows WHERE chapter_id NOT IN (SELECT id FROM chapters)"));
    QN_ASSIGN_OR_RETURN(Param top, queryScalar(db, "SELECT COALESCE(MAX(rowid), 0) FROM chapter_search_rows"));
    QN_TRY(run(db,
               "INSERT INTO chapter_search_rows (chapter_id) SELECT c.id FROM chapters c WHERE NOT EXISTS "
               "(SELECT 1 FROM chapter_search_rows r WHERE r.chapter_id = c.id) ORDER BY c.rowid"));
    QN_TRY(run(db,
               "INSERT OR IGNORE INTO chapter_search_stale (rowid, indexed) "
               "SELECT rowid, NULL FROM chapter_search_rows WHERE rowid > ?1",
               {top}));
  }
  // The index holds an entry for each key that is not out of date, and the
  // old entry of each out-of-date key that had one: no more, no fewer, none
  // above the highest key either table knows.
  int64_t expected = 0, held = 0, top = 0, known = 0;
  QN_TRY(forEachRow(db,
                    "SELECT (SELECT COUNT(*) FROM chapter_search_rows) "
                    "- (SELECT COUNT(*) FROM chapter_search_stale s JOIN chapter_search_rows r ON r.rowid = s.rowid) "
                    "+ (SELECT COUNT(*) FROM chapter_search_stale WHERE indexed IS NOT NULL), "
                    "(SELECT COUNT(*) FROM chapter_text_index), "
                    "(SELECT COALESCE(MAX(rowid), 0) FROM chapter_text_index), "
                    "MAX((SELECT COALESCE(MAX(rowid), 0) FROM chapter_search_rows), "
                    "(SELECT COALESCE(MAX(rowid), 0) FROM chapter_search_stale))",
                    {}, [&](sqlite3_stmt* st) {
                      expected = sqlite3_column_int64(st, 0);
                      held = sqlite3_column_int64(st, 1);
                      top = sqlite3_column_int64(st, 2);
                      known = sqlite3_column_int64(st, 3);
                    }));
  if (held > expected || top > known) {
    QN_TRY(run(db, "INSERT INTO chapter_text_index (chapter_text_index) VALUES ('delete-all')"));
    QN_TRY(run(db, "DELETE FROM chapter_search_stale"));
    QN_TRY(run(db, "INSERT INTO chapter_search_stale (rowid, indexed) SELECT rowid, NULL FROM chapter_search_rows"));
  } else if (held < expected) {
    // Out of date with no entry to take out, or up to date with none: both
    // are indexed afresh.
    QN_TRY(run(db,
               "UPDATE chapter_search_stale SET indexed = NULL WHERE indexed IS NOT NULL "
               "AND rowid NOT IN (SELECT rowid FROM chapter_text_index)"));
    QN_TRY(run(db,
               "INSERT OR IGNORE INTO chapter_search_stale (rowid, indexed) SELECT rowid, NULL "
               "FROM chapter_search_rows WHERE rowid NOT IN (SELECT rowid FROM chapter_text_index)"));
    QN_TRY(run(db,
               "DELETE FROM chapter_search_stale WHERE indexed IS NULL "
               "AND rowid NOT IN (SELECT rowid FROM chapter_search_rows)"));
  }
  return tx.commit();
}

Result<int64_t> refreshSearchIndex(Database& db, double budgetMs) {
  const auto start = std::chrono::steady_clock::now();
  // Inside a caller's transaction this is a savepoint of it.
  Transaction tx(db, Transaction::Mode::Immediate);
  QN_TRY(tx.begin());
  auto body = [&]() -> Status {
    for (;;) {
      std::vector<int64_t> stale;
      QN_TRY(forEachRow(db, kStaleSql, {}, [&](sqlite3_stmt* st) { stale.push_back(sqlite3_column_int64(st, 0)); }));
      if (stale.empty()) return okStatus();
      for (const int64_t rowid : stale) {
        // Out with the text the index holds, in with the chapter's text now
        // (nothing when the chapter is gone). The texts go from table to
        // index inside the engine, byte for byte as they were indexed.
        QN_TRY(run(db,
                   "INSERT INTO chapter_text_index (chapter_text_index, rowid, content) "
                   "SELECT 'delete', rowid, indexed FROM chapter_search_stale WHERE rowid = ?1 AND indexed IS NOT NULL",
                   {rowid}));
        QN_TRY(run(db,
                   "INSERT INTO chapter_text_index (rowid, content) SELECT r.rowid, c.content "
                   "FROM chapter_search_rows r JOIN chapters c ON c.id = r.chapter_id WHERE r.rowid = ?1",
                   {rowid}));
        QN_TRY(run(db, "DELETE FROM chapter_search_stale WHERE rowid = ?1", {rowid}));
        const double spent =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (spent >= budgetMs) return okStatus();
      }
    }
  };
  QN_TRY(body());
  QN_TRY(tx.commit());
  QN_ASSIGN_OR_RETURN(Param left, queryScalar(db, "SELECT COUNT(*) FROM chapter_search_stale"));
  return std::get<int64_t>(left);
}

}  // namespace qn
