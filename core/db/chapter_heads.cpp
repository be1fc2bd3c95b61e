#include "db/chapter_heads.h"

#include <utility>
#include <vector>

#include "db/fields.h"
#include "common/text_measures.h"
#include "db/transaction.h"

namespace qn {

namespace {

// The chapters are read through idx_chapter_list (db/migrations.cpp)
// alone: neither the text nor the outline fields. `words` is null where no
// count is kept for the chapter's present text (chapter_words).
constexpr const char* kHeadsSql =
    "SELECT c.id, c.project_id, c.volume_id, c.seq_no, c.title, c.word_count, c.status, "
    "c.created_at, c.updated_at, w.words FROM chapters c "
    "LEFT JOIN chapter_words w ON w.chapter_id = c.id "
    "WHERE c.project_id = ?1 ORDER BY c.seq_no, c.id";

constexpr const char* kTextSql = "SELECT content FROM chapters WHERE id = ?1";

constexpr const char* kKeepSql = "INSERT OR REPLACE INTO chapter_words (chapter_id, words) VALUES (?1, ?2)";

// Each asked id looked up by key (the book's other chapters are not walked).
constexpr const char* kOutlinesSql =
    "SELECT c.id, c.outline, c.key_details FROM (SELECT DISTINCT value AS id FROM json_each(?2)) AS j "
    "CROSS JOIN chapters AS c ON c.id = j.id WHERE c.project_id = ?1 ORDER BY c.seq_no, c.id";

// The outline page asks for the rows it draws, a block at a time.
constexpr size_t kMaxOutlineIds = 1000;

// Counts a chapter whose count is not kept.
Result<int64_t> countChapter(Database& db, const std::string& id) {
  QN_ASSIGN_OR_RETURN(Param text, queryScalar(db, kTextSql, {id}));
  const auto* s = std::get_if<std::string>(&text);
  return s != nullptr ? pipeline::countWords(*s) : 0;
}

Result<Json> listChapterHeads(App& app, const Json& args) {
  return chapterHeads(*app.db, args.at("projectId").get<std::string>());
}

Result<Json> listChapterOutlines(App& app, const Json& args) {
  const Json& ids = args.at("chapterIds");
  if (ids.size() > kMaxOutlineIds) {
    return err("一次最多读取 " + std::to_string(kMaxOutlineIds) + " 章的细纲");
  }
  for (const auto& id : ids) {
    if (!id.is_string()) return err("chapterIds 只能包含章节 id 文本");
  }
  return queryRows(*app.db, kOutlinesSql, {args.at("projectId").get<std::string>(), ids.dump()});
}

// Keeps fresh counts for the next loads, all in one write (a book opened
// for the first time after the upgrade keeps 2,000 at once). Keeping is a
// saving only: on a file that cannot be written the list is still answered.
void keepCounts(Database& db, const std::vector<std::pair<std::string, int64_t>>& counted) {
  if (counted.empty()) return;
  Transaction tx(db);
  if (!tx.begin().ok()) return;
  for (const auto& [id, words] : counted) {
    if (!run(db, kKeepSql, {id, words}).ok()) return;  // rolled back at scope end
  }
  (void)tx.commit();
}

}  // namespace

Result<Json> chapterHeads(Database& db, const std::string& projectId) {
  QN_ASSIGN_OR_RETURN(Json heads, queryRows(db, kHeadsSql, {projectId}));
  std::vector<std::pair<std::string, int64_t>> counted;
  for (auto& head : heads) {
    if (head["words"].is_number_integer()) continue;
    std::string id = fields::text(head, "id");
    QN_ASSIGN_OR_RETURN(int64_t words, countChapter(db, id));
    head["words"] = words;
    counted.emplace_back(std::move(id), words);
  }
  keepCounts(db, counted);
  return heads;
}

void registerChapterHeadCommands(CommandRegistry& r) {
  using A = ArgType;
  r.add({.name = "list_chapter_heads",
         .args = {{"projectId", A::String}},
         .handler = listChapterHeads});
  r.add({.name = "list_chapter_outlines",
         .args = {{"projectId", A::String}, {"chapterIds", A::Array}},
         .handler = listChapterOutlines});
}

}  // namespace qn
