#include "services/vector_index.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "common/utf8.h"
#include "db/database.h"
#include "db/passage_index.h"
#include "db/transaction.h"
#include "kernel/commands.h"
#include "services/services.h"

namespace qn {

namespace {

static_assert(std::endian::native == std::endian::little,
              "vectors are stored as little-endian floats");

// vec0 refuses a nearest-neighbour count above this.
constexpr int64_t kMaxKnn = 4096;

constexpr const char* kMetaTableSql =
    "CREATE TABLE IF NOT EXISTS chunk_meta (rowid_key INTEGER PRIMARY KEY, "
    "project_id TEXT NOT NULL, ref_type TEXT NOT NULL, ref_id TEXT NOT NULL, text TEXT NOT NULL)";
// Finds a project's or a reference's passages without reading every text.
constexpr const char* kMetaIndexSql =
    "CREATE INDEX IF NOT EXISTS chunk_meta_owner ON chunk_meta (project_id, ref_type, ref_id)";
constexpr const char* kDropSql = "DROP TABLE IF EXISTS vec_chunks; DROP TABLE IF EXISTS chunk_meta;";
constexpr const char* kReadDimSql = "SELECT value FROM app_settings WHERE key = 'vec_dim'";
constexpr const char* kWriteDimSql =
    "INSERT OR REPLACE INTO app_settings (key, value) VALUES ('vec_dim', ?1)";
constexpr const char* kTableExistsSql =
    "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1";

// A reference's vectors are deleted one by one through their row ids: a
// DELETE on vec_chunks filtered by a subquery scans the whole table.
constexpr const char* kRefRowidsSql =
    "SELECT rowid_key FROM chunk_meta WHERE project_id = ?1 AND ref_type = ?2 AND ref_id = ?3 "
    "ORDER BY rowid_key";
constexpr const char* kDeleteVectorSql = "DELETE FROM vec_chunks WHERE rowid = ?1";
constexpr const char* kDeleteRefMetaSql =
    "DELETE FROM chunk_meta WHERE project_id = ?1 AND ref_type = ?2 AND ref_id = ?3";
constexpr const char* kInsertVectorSql = "INSERT INTO vec_chunks(embedding) VALUES (?1)";
constexpr const char* kInsertMetaSql =
    "INSERT INTO chunk_meta (rowid_key, project_id, ref_type, ref_id, text) "
    "VALUES (?1,?2,?3,?4,?5)";

// A chapter's passages are filed under its project; naming the project lets
// the owner index find them.
constexpr const char* kChapterRowidsSql =
    "SELECT rowid_key FROM chunk_meta "
    "WHERE project_id = (SELECT project_id FROM chapters WHERE id = ?1) "
    "AND ref_type = 'chapter' AND ref_id = ?1 ORDER BY rowid_key";
constexpr const char* kDeleteChapterMetaSql =
    "DELETE FROM chunk_meta WHERE project_id = (SELECT project_id FROM chapters WHERE id = ?1) "
    "AND ref_type = 'chapter' AND ref_id = ?1";
// A whole book's vectors go in one scan of the table, cheaper than
// thousands of single deletions.
constexpr const char* kDeleteProjectVectorsSql =
    "DELETE FROM vec_chunks WHERE rowid IN (SELECT rowid_key FROM chunk_meta WHERE project_id = ?1)";
constexpr const char* kDeleteProjectMetaSql = "DELETE FROM chunk_meta WHERE project_id = ?1";

// The nearest-neighbour scan is limited to the project's row ids before it
// ranks, so other books' passages never take the k places.
constexpr const char* kSearchSql =
    "SELECT m.text, m.ref_type, m.ref_id, v.distance FROM vec_chunks v "
    "JOIN chunk_meta m ON m.rowid_key = v.rowid "
    "WHERE v.embedding MATCH ?1 AND k = ?2 "
    "AND v.rowid IN (SELECT rowid_key FROM chunk_meta WHERE project_id = ?3) "
    "ORDER BY v.distance LIMIT ?2";
// For k above vec0's limit: the project's passages in row-id ranges of at
// most kMaxKnn, each ranked whole, merged afterwards.
constexpr const char* kProjectRowidsSql =
    "SELECT rowid_key FROM chunk_meta WHERE project_id = ?1 ORDER BY rowid_key";
constexpr const char* kSearchRangeSql =
    "SELECT m.text, m.ref_type, m.ref_id, v.distance FROM vec_chunks v "
    "JOIN chunk_meta m ON m.rowid_key = v.rowid "
    "WHERE v.embedding MATCH ?1 AND k = ?2 "
    "AND v.rowid IN (SELECT rowid_key FROM chunk_meta "
    "WHERE project_id = ?3 AND rowid_key BETWEEN ?4 AND ?5)";

constexpr const char* kSearchPrepareFailed = "查询失败（向量维度不匹配或索引未初始化）: ";
constexpr const char* kVectorWriteFailed = "向量写入失败: ";
constexpr const char* kBeginFailed = "开启事务失败: ";

// Resets a cached statement and its bindings when a use ends.
struct StmtUse {
  sqlite3_stmt* st;
  ~StmtUse() {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

int bindText(sqlite3_stmt* st, int idx, const std::string& s) {
  return sqlite3_bind_text64(st, idx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bindBlob(sqlite3_stmt* st, int idx, const std::string& bytes) {
  return sqlite3_bind_blob64(st, idx, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

Result<bool> tableExists(Database& db, const char* name) {
  QN_ASSIGN_OR_RETURN(Param n, queryScalar(db, kTableExistsSql, {std::string(name)}));
  const auto* count = std::get_if<int64_t>(&n);
  return count != nullptr && *count > 0;
}

// A decimal integer, optionally signed, with nothing else in it.
std::optional<int64_t> parseDecimal(const Param& p) {
  if (const auto* i = std::get_if<int64_t>(&p)) return *i;
  const auto* s = std::get_if<std::string>(&p);
  if (s == nullptr || s->empty()) return std::nullopt;
  const char* first = s->data();
  const char* last = first + s->size();
  if (*first == '+') ++first;
  if (first == last || *first == '+') return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || end != last) return std::nullopt;
  return v;
}

// Reads a JSON array of numbers as 32-bit floats; false when an element is
// not a number.
bool readFloats(const Json& arr, std::vector<float>& out) {
  if (!arr.is_array()) return false;
  out.clear();
  out.reserve(arr.size());
  for (const auto& x : arr) {
    if (!x.is_number()) return false;
    out.push_back(static_cast<float>(x.get<double>()));
  }
  return true;
}

// Components that are not finite would normalise to NaN and score as a
// perfect match.
bool allFinite(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// The row ids a statement's first column yields, in its order.
Result<std::vector<int64_t>> rowidsOf(Database& db, const char* sql, const Params& params) {
  std::vector<int64_t> ids;
  QN_TRY(forEachRow(db, sql, params, [&](sqlite3_stmt* st) { ids.push_back(sqlite3_column_int64(st, 0)); }));
  return ids;
}

Status deleteVectors(Database& db, const std::vector<int64_t>& rowids) {
  for (const int64_t id : rowids) QN_TRY(run(db, kDeleteVectorSql, {id}));
  return okStatus();
}

// vec0 keeps vectors in chunks of 1,024 stored as one BLOB each (4 MiB at
// 1,024 dimensions), and every insert or delete walks that BLOB's page
// chain. Unless the page cache holds a whole chunk, each of them rereads it
// from the file (an insert of 200 passages then takes ten times as long).
// The cache only grows, and only as pages are actually used.
Status ensureCacheHoldsChunk(Database& db, size_t dim) {
  const int64_t needKiB = 2 * 4 * static_cast<int64_t>(std::min<size_t>(dim, kMaxVecDim));
  QN_ASSIGN_OR_RETURN(Param size, queryScalar(db, "PRAGMA cache_size"));
  QN_ASSIGN_OR_RETURN(Param page, queryScalar(db, "PRAGMA page_size"));
  const auto* s = std::get_if<int64_t>(&size);
  const auto* p = std::get_if<int64_t>(&page);
  if (s == nullptr || p == nullptr) return okStatus();
  const int64_t haveKiB = *s < 0 ? -*s : *s * *p / 1024;
  if (haveKiB >= needKiB) return okStatus();
  return db.exec("PRAGMA cache_size = -" + std::to_string(needKiB));
}

// ---- ensure_vec_dim ----

Status rebuildIndex(Database& db, int64_t dim) {
  QN_TRY(db.exec(kDropSql));
  QN_TRY(db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS vec_chunks USING vec0(embedding float[" +
                 std::to_string(dim) + "]);"));
  QN_TRY(db.exec(kMetaTableSql));
  QN_TRY(db.exec(kMetaIndexSql));
  QN_TRY(run(db, kWriteDimSql, {std::to_string(dim)}));
  return okStatus();
}

}  // namespace

Status ensureVectorDimension(Database& db, int64_t dim) {
  if (dim < 1 || dim > kMaxVecDim) {
    return err("向量维度无效: " + std::to_string(dim) + "（应在 1 到 " +
               std::to_string(kMaxVecDim) + " 之间）");
  }
  // A failed read is an error, never "no index": a rebuild would empty the
  // index of every book.
  QN_ASSIGN_OR_RETURN(Param recorded, queryScalar(db, kReadDimSql));
  QN_ASSIGN_OR_RETURN(bool haveVectors, tableExists(db, "vec_chunks"));
  QN_ASSIGN_OR_RETURN(bool haveMeta, tableExists(db, "chunk_meta"));
  if (parseDecimal(recorded) == dim && haveVectors && haveMeta) {
    QN_TRY(db.exec(kMetaIndexSql));  // files indexed before the owner index existed
    return okStatus();
  }
  Transaction tx(db);
  if (auto s = tx.begin(); !s.ok()) return withContext(kBeginFailed, s.takeError());
  QN_TRY(rebuildIndex(db, dim));
  QN_TRY(tx.commit());
  return okStatus();
}

namespace {

// ---- vec_replace_chunks ----

// A passage as stored: its text and its normalised vector as a BLOB.
struct EncodedPassage {
  std::string text;
  std::string blob;
};

Result<int64_t> insertVector(Database& db, const std::string& blob) {
  auto fail = [&](const std::string& why) { return err(kVectorWriteFailed + why); };
  auto st = db.prepare(kInsertVectorSql);
  if (!st.ok()) return withContext(kVectorWriteFailed, st.takeError());
  StmtUse use{*st};
  if (bindBlob(*st, 1, blob) != SQLITE_OK) return fail(db.lastError());
  if (sqlite3_step(*st) != SQLITE_DONE) return fail(db.lastError());
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db.handle()));
}

Status writePassages(Database& db, const PassageOwner& owner,
                     const std::vector<EncodedPassage>& passages) {
  const Params ref{owner.projectId, owner.refType, owner.refId};
  // Vectors first: their rows are found through the metadata.
  QN_ASSIGN_OR_RETURN(auto old, rowidsOf(db, kRefRowidsSql, ref));
  QN_TRY(deleteVectors(db, old));
  QN_TRY(run(db, kDeleteRefMetaSql, ref));
  for (const auto& p : passages) {
    QN_ASSIGN_OR_RETURN(int64_t rowid, insertVector(db, p.blob));
    QN_TRY(run(db, kInsertMetaSql, {rowid, owner.projectId, owner.refType, owner.refId, p.text}));
  }
  return okStatus();
}

}  // namespace

Result<int64_t> replacePassages(Database& db, const PassageOwner& owner,
                                std::vector<IndexedPassage> passages) {
  std::vector<EncodedPassage> encoded;
  encoded.reserve(passages.size());
  for (size_t i = 0; i < passages.size(); ++i) {
    if (!allFinite(passages[i].embedding)) {
      return err(std::string(kVectorWriteFailed) + "第 " + std::to_string(i + 1) +
                 " 段的向量含有非有限数值");
    }
    encoded.push_back({std::move(passages[i].text),
                       encodeVector(normalizeVector(std::move(passages[i].embedding)))});
  }
  if (!encoded.empty()) QN_TRY(ensureCacheHoldsChunk(db, encoded.front().blob.size() / 4));
  Transaction tx(db);
  if (auto s = tx.begin(); !s.ok()) return withContext(kBeginFailed, s.takeError());
  QN_TRY(writePassages(db, owner, encoded));
  QN_TRY(tx.commit());
  return static_cast<int64_t>(encoded.size());
}

namespace {

// ---- vec_search ----

struct Hit {
  std::string text, refType, refId;
  double distance;
};

std::string columnText(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  if (p == nullptr) return {};
  return utf8::sanitize(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, i))));
}

// Runs a prepared search statement whose ?1 and ?2 are bound here, ?3 on.
Status collectHits(Database& db, sqlite3_stmt* st, const std::string& query, int64_t k,
                   const Params& rest, std::vector<Hit>& out) {
  StmtUse use{st};
  if (bindBlob(st, 1, query) != SQLITE_OK || sqlite3_bind_int64(st, 2, k) != SQLITE_OK) {
    return err(db.lastError());
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    const int idx = static_cast<int>(i + 3);
    int rc = SQLITE_OK;
    if (const auto* s = std::get_if<std::string>(&rest[i])) {
      rc = bindText(st, idx, *s);
    } else {
      rc = sqlite3_bind_int64(st, idx, std::get<int64_t>(rest[i]));
    }
    if (rc != SQLITE_OK) return err(db.lastError());
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    out.push_back({columnText(st, 0), columnText(st, 1), columnText(st, 2),
                   sqlite3_column_double(st, 3)});
  }
  if (rc != SQLITE_DONE) return err(db.lastError());
  return okStatus();
}


// Every passage of the project ranked, range by range, then the k nearest.
Status searchInRanges(Database& db, const std::string& query, int64_t k,
                      const std::string& projectId, std::vector<Hit>& hits) {
  auto st = db.prepare(kSearchRangeSql);
  if (!st.ok()) return withContext(kSearchPrepareFailed, st.takeError());
  QN_ASSIGN_OR_RETURN(auto ids, rowidsOf(db, kProjectRowidsSql, {projectId}));
  for (size_t lo = 0; lo < ids.size(); lo += kMaxKnn) {
    const size_t hi = std::min(ids.size(), lo + static_cast<size_t>(kMaxKnn));
    QN_TRY(collectHits(db, *st, query, static_cast<int64_t>(hi - lo),
                       {projectId, ids[lo], ids[hi - 1]}, hits));
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.distance < b.distance; });
  if (static_cast<int64_t>(hits.size()) > k) hits.resize(static_cast<size_t>(k));
  return okStatus();
}

}  // namespace

Result<std::vector<PassageHit>> searchPassages(Database& db, const std::string& projectId,
                                               std::vector<float> query, int64_t k) {
  if (k < 0) return invalidArgumentError("命令 vec_search 的参数 k 不能为负数");
  if (!allFinite(query)) return err("查询失败: 查询向量含有非有限数值");
  const std::string blob = encodeVector(normalizeVector(std::move(query)));

  auto st = db.prepare(kSearchSql);
  if (!st.ok()) return withContext(kSearchPrepareFailed, st.takeError());
  std::vector<Hit> hits;
  if (k <= kMaxKnn) {
    QN_TRY(collectHits(db, *st, blob, k, {projectId}, hits));
  } else {
    QN_TRY(searchInRanges(db, blob, k, projectId, hits));
  }
  std::vector<PassageHit> out;
  out.reserve(hits.size());
  for (auto& h : hits) {
    out.push_back({std::move(h.text), std::move(h.refType), std::move(h.refId),
                   1.0 - h.distance * h.distance / 2.0});
  }
  return out;
}

namespace {

// Nothing to do before the index exists. Vectors go first: their rows are
// found through the metadata.
Result<bool> indexExists(Database& db) {
  QN_ASSIGN_OR_RETURN(bool haveMeta, tableExists(db, "chunk_meta"));
  QN_ASSIGN_OR_RETURN(bool haveVectors, tableExists(db, "vec_chunks"));
  return haveMeta && haveVectors;
}

}  // namespace

std::vector<float> normalizeVector(std::vector<float> v) {
  float sum = -0.0f;
  for (const float x : v) {
    const float sq = x * x;
    sum += sq;
  }
  const float norm = std::sqrt(sum);
  if (norm > 1e-12f) {
    for (float& x : v) x /= norm;
  }
  return v;
}

std::string encodeVector(const std::vector<float>& v) {
  std::string out(v.size() * sizeof(float), '\0');
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

Status deleteChapterPassages(Database& db, const std::string& chapterId) {
  QN_TRY(dropChapterPassages(db, chapterId));
  QN_ASSIGN_OR_RETURN(bool exists, indexExists(db));
  if (!exists) return okStatus();
  QN_ASSIGN_OR_RETURN(auto rowids, rowidsOf(db, kChapterRowidsSql, {chapterId}));
  QN_TRY(deleteVectors(db, rowids));
  QN_TRY(run(db, kDeleteChapterMetaSql, {chapterId}));
  return okStatus();
}

Status deleteProjectPassages(Database& db, const std::string& projectId) {
  QN_TRY(dropProjectPassages(db, projectId));
  QN_ASSIGN_OR_RETURN(bool exists, indexExists(db));
  if (!exists) return okStatus();
  QN_TRY(run(db, kDeleteProjectVectorsSql, {projectId}));
  QN_TRY(run(db, kDeleteProjectMetaSql, {projectId}));
  return okStatus();
}

namespace {

// ---- the commands: JSON in and out around the functions above ----

Result<Json> ensureVecDim(App& app, const Json& args) {
  QN_TRY(ensureVectorDimension(*app.db, args.at("dim").get<int64_t>()));
  return Json(nullptr);
}

Result<std::vector<IndexedPassage>> readPassages(const Json& chunks) {
  std::vector<IndexedPassage> out;
  out.reserve(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Json& c = chunks[i];
    const auto text = c.is_object() ? c.find("text") : c.end();
    const auto emb = c.is_object() ? c.find("embedding") : c.end();
    IndexedPassage p;
    if (!c.is_object() || text == c.end() || !text->is_string() || emb == c.end() ||
        !readFloats(*emb, p.embedding)) {
      return invalidArgumentError("命令 vec_replace_chunks 的参数 chunks 第 " + std::to_string(i + 1) +
                 " 项格式错误：应为含字符串 text 与数字数组 embedding 的对象");
    }
    p.text = text->get<std::string>();
    out.push_back(std::move(p));
  }
  return out;
}

Result<Json> replaceChunks(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(auto passages, readPassages(args.at("chunks")));
  const PassageOwner owner{args.at("projectId").get<std::string>(),
                           args.at("refType").get<std::string>(),
                           args.at("refId").get<std::string>()};
  QN_ASSIGN_OR_RETURN(int64_t n, replacePassages(*app.db, owner, std::move(passages)));
  return Json(n);
}

Result<Json> vecSearch(App& app, const Json& args) {
  const int64_t k = args.at("k").get<int64_t>();
  if (k < 0) return invalidArgumentError("命令 vec_search 的参数 k 不能为负数");
  std::vector<float> q;
  if (!readFloats(args.at("queryEmbedding"), q)) {
    return invalidArgumentError("命令 vec_search 的参数 queryEmbedding 类型错误：应为数字数组");
  }
  QN_ASSIGN_OR_RETURN(auto hits,
                      searchPassages(*app.db, args.at("projectId").get<std::string>(), std::move(q), k));
  Json out = Json::array();
  for (auto& h : hits) {
    Json row = Json::object();
    row["chunk_text"] = std::move(h.text);
    row["ref_type"] = std::move(h.refType);
    row["ref_id"] = std::move(h.refId);
    row["score"] = h.score;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

void registerVectorCommands(CommandRegistry& r) {
  using A = ArgType;
  r.add({.name = "ensure_vec_dim", .args = {{"dim", A::Integer}}, .handler = ensureVecDim});
  r.add({.name = "vec_replace_chunks",
         .args = {{"projectId", A::String},
                  {"refType", A::String},
                  {"refId", A::String},
                  {"chunks", A::Array}},
         .handler = replaceChunks});
  r.add({.name = "vec_search",
         .args = {{"projectId", A::String}, {"queryEmbedding", A::Array}, {"k", A::Integer}},
         .handler = vecSearch});
}

}  // namespace qn
