#include "db/chapter_heads.h"

#include "db/fields.h"
#include "pipeline/text_measures.h"

namespace qn {

namespace {

constexpr const char* kWordsTableSql =
    "CREATE TEMP TABLE IF NOT EXISTS chapter_words ("
    "id TEXT PRIMARY KEY, updated_at INTEGER NOT NULL, non_blank INTEGER NOT NULL, "
    "words INTEGER NOT NULL)";

// The chapters are read through idx_chapter_list (db/migrations.cpp)
// alone: neither the text nor the outline fields. `words` is null where no
// count is kept for the chapter as it is now.
constexpr const char* kHeadsSql =
    "SELECT c.id, c.project_id, c.volume_id, c.seq_no, c.title, c.word_count, c.status, "
    "c.created_at, c.updated_at, w.words FROM chapters c "
    "LEFT JOIN temp.chapter_words w "
    "ON w.id = c.id AND w.updated_at = c.updated_at AND w.non_blank = c.word_count "
    "WHERE c.project_id = ?1 ORDER BY c.seq_no";

constexpr const char* kTextSql = "SELECT content FROM chapters WHERE id = ?1";

constexpr const char* kKeepSql =
    "INSERT OR REPLACE INTO temp.chapter_words (id, updated_at, non_blank, words) "
    "VALUES (?1, ?2, ?3, ?4)";

// Each asked id looked up by key (the book's other chapters are not walked).
constexpr const char* kOutlinesSql =
    "SELECT c.id, c.outline, c.key_details FROM (SELECT DISTINCT value AS id FROM json_each(?2)) AS j "
    "CROSS JOIN chapters AS c ON c.id = j.id WHERE c.project_id = ?1 ORDER BY c.seq_no";

// The outline page asks for the rows it draws, a block at a time.
constexpr size_t kMaxOutlineIds = 1000;

int64_t intOf(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Counts a chapter whose count is not kept, and keeps it.
Result<int64_t> countChapter(Database& db, const Json& head) {
  const std::string id = fields::text(head, "id");
  QN_ASSIGN_OR_RETURN(Param text, queryScalar(db, kTextSql, {id}));
  const auto* s = std::get_if<std::string>(&text);
  const int64_t words = s != nullptr ? pipeline::countWords(*s) : 0;
  QN_TRY(run(db, kKeepSql, {id, intOf(head, "updated_at"), intOf(head, "word_count"), words}));
  return words;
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

}  // namespace

Result<Json> chapterHeads(Database& db, const std::string& projectId) {
  QN_TRY(run(db, kWordsTableSql));
  QN_ASSIGN_OR_RETURN(Json heads, queryRows(db, kHeadsSql, {projectId}));
  for (auto& head : heads) {
    if (head["words"].is_number_integer()) continue;
    QN_ASSIGN_OR_RETURN(int64_t words, countChapter(db, head));
    head["words"] = words;
  }
  return heads;
}

Status forgetChapterWords(Database& db, const std::string& chapterId) {
  QN_TRY(run(db, kWordsTableSql));
  QN_TRY(run(db, "DELETE FROM temp.chapter_words WHERE id = ?1", {chapterId}));
  return okStatus();
}

void registerChapterHeadCommands(CommandRegistry& r) {
  using A = ArgType;
  r.add({"list_chapter_heads", {{"projectId", A::String}}, true, listChapterHeads});
  r.add({"list_chapter_outlines", {{"projectId", A::String}, {"chapterIds", A::Array}}, true,
         listChapterOutlines});
}

}  // namespace qn
