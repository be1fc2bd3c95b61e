#include "dbcmd/chapter_heads.h"

#include <utility>
#include <vector>

#include "db/book_store.h"
#include "common/text_measures.h"

namespace qn {

namespace {

// The outline page asks for the rows it draws, a block at a time.
constexpr size_t kMaxOutlineIds = 1000;

// Counts a chapter whose count is not kept.
Result<int64_t> countChapter(Database& db, const std::string& id) {
  QN_ASSIGN_OR_RETURN(OptText text, store::chapterContent(db, id));
  return text ? pipeline::countWords(*text) : 0;
}

Json headJson(store::ChapterHead h) {
  return Json{{"id", std::move(h.id)},
              {"project_id", std::move(h.projectId)},
              {"volume_id", h.volumeId ? Json(std::move(*h.volumeId)) : Json()},
              {"seq_no", h.seqNo},
              {"title", std::move(h.title)},
              {"word_count", h.wordCount},
              {"status", std::move(h.status)},
              {"created_at", h.createdAt},
              {"updated_at", h.updatedAt},
              {"words", h.words ? Json(*h.words) : Json()}};
}

Result<Json> listChapterHeads(App& app, const Json& args) {
  return chapterHeads(*app.db, args.at("projectId").get<std::string>());
}

Result<Json> listChapterOutlines(App& app, const Json& args) {
  const Json& ids = args.at("chapterIds");
  if (ids.size() > kMaxOutlineIds) {
    return err("一次最多读取 " + std::to_string(kMaxOutlineIds) + " 章的细纲");
  }
  std::vector<std::string> wanted;
  for (const auto& id : ids) {
    if (!id.is_string()) return err("chapterIds 只能包含章节 id 文本");
    wanted.push_back(id.get<std::string>());
  }
  QN_ASSIGN_OR_RETURN(std::vector<store::ChapterOutline> outlines,
                      store::listChapterOutlines(*app.db, args.at("projectId").get<std::string>(), wanted));
  Json out = Json::array();
  for (auto& o : outlines) {
    out.push_back(Json{{"id", std::move(o.id)},
                       {"outline", o.outline ? Json(std::move(*o.outline)) : Json()},
                       {"key_details", o.keyDetails ? Json(std::move(*o.keyDetails)) : Json()}});
  }
  return out;
}

// Keeps fresh counts for the next loads, all in one write (a book opened
// for the first time after the upgrade keeps 2,000 at once). Keeping is a
// saving only: on a file that cannot be written the list is still answered.
void keepCounts(Database& db, const std::vector<std::pair<std::string, int64_t>>& counted) {
  if (counted.empty()) return;
  (void)store::keepChapterWords(db, counted);  // rolled back whole when it fails
}

}  // namespace

Result<Json> chapterHeads(Database& db, const std::string& projectId) {
  QN_ASSIGN_OR_RETURN(std::vector<store::ChapterHead> heads, store::listChapterHeads(db, projectId));
  std::vector<std::pair<std::string, int64_t>> counted;
  Json out = Json::array();
  for (auto& head : heads) {
    if (!head.words) {
      QN_ASSIGN_OR_RETURN(int64_t words, countChapter(db, head.id));
      head.words = words;
      counted.emplace_back(head.id, words);
    }
    out.push_back(headJson(std::move(head)));
  }
  keepCounts(db, counted);
  return out;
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
