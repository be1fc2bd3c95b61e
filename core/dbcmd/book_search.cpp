/*
 * Provides text search and replace across a book's chapters, search over story bible records,
 * index refresh and word totals. findOccurrences underpins everything: each match carries a byte
 * offset, used to slice text and build snippets, and a UTF-16 position, which replies report and
 * which the client sends back to mark hits it wants skipped. Book search and replace preview first
 * narrow the chapters through candidateChapters, which spends a short budget refreshing the search
 * index. A replace runs in two steps: previewReplace reports counts, samples and revisions, then
 * applyReplace checks those revisions, snapshots and rewrites each changed chapter through
 * writeChapterMerge, and records an undo step under the book. undoReplace restores that step only
 * while every chapter still has the revision the replace wrote.
 */
#include "dbcmd/book_search.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/ids.h"
#include "common/jstext.h"
#include "common/utf8.h"
#include "db/book_scope.h"
#include "db/book_store.h"
#include "dbcmd/chapter_heads.h"
#include "db/fields.h"
#include "db/search_index.h"
#include "db/search_store.h"
#include "db/revisions.h"
#include "db/transaction.h"

namespace qn::search {

namespace {

// Code points shown either side of a match in a snippet.
constexpr int kBeforeChars = 24;
// Snippet widths count code points, not bytes. Walking back over continuation bytes and decoding
// forward both keep the cut on a character boundary.
constexpr int kAfterChars = 40;

// UTF-8 continuation bytes have the form 10xxxxxx. A byte that fails this test starts a character.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Replaces newline, carriage return and tab with spaces so a snippet shows on one line. The byte
// length stays the same.
std::string flatten(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return out;
}

}  // namespace

// Matches are non-overlapping because the search resumes at the end of each match: "aa" in "aaa"
// gives one hit at 0. Positions are counted incrementally. Only the gap since the previous match
// start is measured, so the whole text is scanned once. For example, "é" in "éaé" gives position
// 0, then the gap "éa" adds 2 UTF-16 units, giving position 2. An empty query yields nothing, and
// max caps the number of results.
std::vector<Occurrence> findOccurrences(std::string_view text, std::string_view query, size_t max) {
  std::vector<Occurrence> out;
  if (query.empty()) return out;
  size_t scanned = 0;
  int64_t units = 0;
  for (size_t at = text.find(query); at != std::string_view::npos && out.size() < max;
       at = text.find(query, at + query.size())) {
    units += static_cast<int64_t>(js::utf16Length(text.substr(scanned, at - scanned)));
    scanned = at;
    out.push_back({at, units});
  }
  return out;
}

// kept holds UTF-16 positions to leave unchanged. count receives the number of replacements. For
// example, "猫和猫" with query "猫" and kept {2} finds matches at positions 0 and 2 and replaces only
// the first. The text between matches and after the last one is copied unchanged.
std::string replaceEvery(std::string_view text, std::string_view query, std::string_view replacement,
                         int64_t& count, const std::set<int64_t>& kept) {
  count = 0;
  std::string out;
  size_t from = 0;
  for (const auto& o : findOccurrences(text, query, SIZE_MAX)) {
    if (kept.contains(o.position)) continue;
    out.append(text.substr(from, o.byteOffset - from));
    out.append(replacement);
    from = o.byteOffset + query.size();
    ++count;
  }
  out.append(text.substr(from));
  return out;
}

// start steps back up to kBeforeChars characters, each step skipping continuation bytes until it
// reaches a lead byte. end moves forward up to kAfterChars characters from the end of the match.
Json snippetAt(std::string_view text, size_t byteOffset, size_t byteLength) {
  size_t start = byteOffset;
  for (int n = 0; n < kBeforeChars && start > 0; ++n) {
    do {
      --start;
    } while (start > 0 && isContinuation(static_cast<unsigned char>(text[start])));
  }
  size_t end = byteOffset + byteLength;
  for (int n = 0; n < kAfterChars && end < text.size(); ++n) utf8::decodeAt(text, end);
  // An ellipsis is added on a side only when the snippet stops short of that end of the text.
  return Json{{"before", (start > 0 ? "…" : "") + flatten(text.substr(start, byteOffset - start))},
              {"match", flatten(text.substr(byteOffset, byteLength))},
              {"after", flatten(text.substr(byteOffset + byteLength, end - byteOffset - byteLength)) +
                            (end < text.size() ? "…" : "")}};
}

}  // namespace qn::search

namespace qn {

namespace {

using search::findOccurrences;
using search::snippetAt;

// Used when "limit" is absent or not an integer. A given limit is clamped to between 1 and
// kMaxHitLimit.
constexpr int64_t kDefaultHitLimit = 300;
constexpr int64_t kMaxHitLimit = 2000;
// Hits a replace preview lists per chapter, each of which the author may
// leave out; a chapter with more is replaced or left whole beyond these.
constexpr size_t kPreviewSamples = 200;
// This label names the snapshot taken before each chapter is rewritten. undoReplace's refusal
// points the author to snapshots with this name.
constexpr const char* kReplaceLabel = "全书替换前";

// Time a search spends bringing the index up to date before it asks it; the
// chapters still out of date after that are read directly.
constexpr double kSearchRefreshMs = 15;
// Time one refresh_search_index call may take.
constexpr double kMaxRefreshMs = 500;

// Rejects an empty query and invalid UTF-8 before any search. Matching itself compares bytes.
Result<std::string> searchWords(const Json& args) {
  std::string q = argText(args, "query");
  if (q.empty()) return err("请输入要查找的文字");
  if (!utf8::isValid(q)) return err("查找的文字不是有效的 UTF-8 文本");
  return q;
}

// A refresh error aborts the search. The refresh's count of chapters still pending is not used
// here. pairQuery(query) is passed alongside the raw query.
Result<std::vector<std::string>> candidateChapters(Database& db, const std::string& projectId,
                                                   const std::string& query) {
  QN_TRY(refreshSearchIndex(db, kSearchRefreshMs));
  return store::searchCandidates(db, projectId, query, pairQuery(query));
}

// Maps each volume id to its title, so search hits can name their volume.
Result<std::map<std::string, std::string>> volumeTitles(Database& db, const std::string& projectId) {
  QN_ASSIGN_OR_RETURN(std::vector<Volume> volumes, store::listVolumes(db, projectId));
  std::map<std::string, std::string> out;
  for (auto& v : volumes) out[v.id] = std::move(v.title);
  return out;
}

// volumeId becomes null for a chapter that belongs to no volume.
Json chapterRef(const store::ChapterText& c) {
  return Json{{"chapterId", c.id},
              {"seqNo", c.seqNo},
              {"title", c.title},
              {"volumeId", c.volumeId ? Json(*c.volumeId) : Json()}};
}

// The same for a chapter as writeChapterMerge answers it.
Json chapterRef(const Json& row) {
  // Reads the columns of the row writeChapterMerge replies with. at() throws if one is missing.
  return Json{{"chapterId", row.at("id")},
              {"seqNo", row.at("seq_no")},
              {"title", row.at("title")},
              {"volumeId", row.at("volume_id")}};
}

// Hits follow candidate order, with title hits before content hits within a chapter. At most limit
// hits are listed. "chapters" counts the chapters that contributed at least one listed hit.
// "length" is the query's length in UTF-16 units, matching "position".
Result<Json> searchBook(App& app, const Json& args) {
  Database& db = *app.db;
  const std::string projectId = argText(args, "projectId");
  QN_ASSIGN_OR_RETURN(std::string query, searchWords(args));
  int64_t limit = kDefaultHitLimit;
  if (auto it = args.find("limit"); it != args.end() && it->is_number_integer()) {
    limit = std::clamp<int64_t>(it->get<int64_t>(), 1, kMaxHitLimit);
  }
  QN_ASSIGN_OR_RETURN(auto volumes, volumeTitles(db, projectId));
  QN_ASSIGN_OR_RETURN(std::vector<std::string> candidates, candidateChapters(db, projectId, query));
  const auto length = static_cast<int64_t>(js::utf16Length(query));
  Json hits = Json::array();
  int64_t chapters = 0;
  bool truncated = false;
  for (const auto& id : candidates) {
    // Once the limit is filled, the next candidate only sets truncated and is not read.
    if (static_cast<int64_t>(hits.size()) >= limit) {
      truncated = true;
      break;
    }
    QN_ASSIGN_OR_RETURN(std::optional<store::ChapterText> row, store::chapterText(db, id));
    if (!row) continue;
    const std::string& title = row->title;
    const std::string& content = row->content;
    Json ref = chapterRef(*row);
    const std::string vol = row->volumeId.value_or("");
    // count() is checked first so operator[] never inserts a missing key. A chapter whose volume
    // is unknown gets a null title.
    ref["volumeTitle"] = volumes.count(vol) ? Json(volumes[vol]) : Json(nullptr);
    bool any = false;
    for (const auto* field : {"title", "content"}) {
      // The first letter chooses between the title and the content strings.
      const std::string& text = field[0] == 't' ? title : content;
      const size_t room = static_cast<size_t>(limit) - hits.size();
      // Asking for one more match than there is room for reveals overflow without scanning
      // further. For example, with a limit of 300 and 298 hits so far, room is 2, up to 3 matches
      // are found, 2 are kept and truncated is set.
      auto found = findOccurrences(text, query, room + 1);
      if (found.size() > room) {
        truncated = true;
        found.resize(room);
      }
      for (const auto& o : found) {
        Json hit = ref;
        hit["field"] = field;
        hit["position"] = o.position;
        hit["length"] = length;
        hit.update(snippetAt(text, o.byteOffset, query.size()));
        hits.push_back(std::move(hit));
        any = true;
      }
    }
    if (any) ++chapters;
  }
  return Json{{"hits", hits}, {"chapters", chapters}, {"truncated", truncated}};
}

// ---- the story bible ----

// The kinds searched, in the order their hits are listed, with the
// columns looked in (in order) and their labels.
struct BibleSource {
  // kind is also the value passed to store::bibleTexts and reported in each hit.
  const char* kind;
  const char* nameColumn;
  // The order of fields decides which field's snippet a record shows: the first field that
  // matches.
  std::vector<std::pair<const char*, const char*>> fields;  // column, label
};

// Built once on first call and shared by every later search.
const std::vector<BibleSource>& bibleSources() {
  static const std::vector<BibleSource> sources = {
      {"character",
       "name",
       {{"name", "姓名"}, {"aliases", "别名"}, {"background", "身份背景"}, {"appearance", "外貌"},
        {"personality", "性格"}, {"abilities", "能力"}, {"goals", "目标"}, {"secrets", "秘密"},
        {"arc_notes", "人物弧光"}, {"voice", "语言指纹"}}},
      {"world",
       "title",
       {{"title", "标题"}, {"category", "类别"}, {"content", "内容"}, {"current_state", "当前状态"}}},
      {"foreshadowing",
       "title",
       {{"title", "标题"}, {"description", "描述"}}},
  };
  return sources;
}

// Produces at most one hit per record, with sources in the order of bibleSources. There is no hit
// limit.
Result<Json> searchBible(App& app, const Json& args) {
  Database& db = *app.db;
  const std::string projectId = argText(args, "projectId");
  QN_ASSIGN_OR_RETURN(std::string query, searchWords(args));
  Json hits = Json::array();
  for (const auto& src : bibleSources()) {
    QN_ASSIGN_OR_RETURN(std::vector<store::BibleText> rows, store::bibleTexts(db, projectId, src.kind));
    for (auto& row : rows) {
      // One hit per record: its first field holding the words, with the
      // number of matches over all its fields.
      Json hit;
      int64_t count = 0;
      for (const auto& [column, label] : src.fields) {
        const std::string& text = row.texts[column];
        const auto found = findOccurrences(text, query, SIZE_MAX);
        if (found.empty()) continue;
        if (hit.is_null()) {
          hit = Json{{"kind", src.kind},
                     {"id", row.id},
                     {"name", row.texts[src.nameColumn]},
                     {"field", column},
                     {"fieldLabel", label}};
          hit.update(snippetAt(text, found.front().byteOffset, query.size()));
        }
        count += static_cast<int64_t>(found.size());
      }
      if (hit.is_null()) continue;
      hit["count"] = count;
      hits.push_back(std::move(hit));
    }
  }
  return Json{{"hits", hits}};
}

// ---- replace across the book ----

Result<Json> previewReplace(App& app, const Json& args) {
  // Every match is counted, but at most kPreviewSamples snippets are kept per chapter, across
  // title and content together. Each sample's position is what applyReplace later accepts in
  // "skip". The chapter's revision is returned so applyReplace can detect edits made after the
  // preview. A candidate with no match is left out.
  Database& db = *app.db;
  const std::string projectId = argText(args, "projectId");
  QN_ASSIGN_OR_RETURN(std::string query, searchWords(args));
  QN_ASSIGN_OR_RETURN(std::vector<std::string> candidates, candidateChapters(db, projectId, query));
  Json chapters = Json::array();
  int64_t total = 0;
  for (const auto& id : candidates) {
    QN_ASSIGN_OR_RETURN(std::optional<store::ChapterText> row, store::chapterText(db, id));
    if (!row) continue;
    int64_t count = 0;
    Json samples = Json::array();
    for (const auto* field : {"title", "content"}) {
      const std::string& text = field[0] == 't' ? row->title : row->content;
      const auto found = findOccurrences(text, query, SIZE_MAX);
      count += static_cast<int64_t>(found.size());
      for (size_t k = 0; k < found.size() && samples.size() < kPreviewSamples; ++k) {
        Json s = snippetAt(text, found[k].byteOffset, query.size());
        s["field"] = field;
        s["position"] = found[k].position;
        samples.push_back(std::move(s));
      }
    }
    if (count == 0) continue;
    Json ref = chapterRef(*row);
    ref["revision"] = row->revision;
    ref["count"] = count;
    ref["samples"] = std::move(samples);
    chapters.push_back(std::move(ref));
    total += count;
  }
  return Json{{"chapters", chapters}, {"total", total}};
}

// The conflict refusal naming the chapters that changed.
std::string conflictMessage(const std::vector<std::string>& titles, const std::string& tail) {
  std::string names;
  // Names at most five chapters. With more, a total follows, so seven stale chapters show five
  // titles and the count 7. The kStaleWriteMarker prefix comes first.
  for (size_t i = 0; i < titles.size() && i < 5; ++i) names += "《" + titles[i] + "》";
  if (titles.size() > 5) names += "等 " + std::to_string(titles.size()) + " 章";
  return std::string(kStaleWriteMarker) + "章节" + names + tail;
}


// All argument validation happens before the transaction, so malformed input never opens one.
Result<Json> applyReplace(App& app, const Json& args) {
  Database& db = *app.db;
  const std::string projectId = argText(args, "projectId");
  QN_ASSIGN_OR_RETURN(std::string query, searchWords(args));
  const std::string replacement = argText(args, "replacement");
  if (!utf8::isValid(replacement)) return err("替换的文字不是有效的 UTF-8 文本");
  // The chapters the author saw in the preview, with the revisions shown,
  // and the hits left out there (by field, at their positions).
  struct Seen {
    std::string id;
    int64_t revision = 0;
    std::set<int64_t> keptInTitle;
    std::set<int64_t> keptInContent;
  };
  std::vector<Seen> seen;
  std::set<std::string> ids;
  for (const auto& c : args.at("chapters")) {
    // Each entry needs a string id and an int64 revision. "skip" is optional and defaults to an
    // empty list.
    if (!c.is_object() || !c.contains("id") || !c["id"].is_string() || !fields::isInt64(c.value("revision", Json()))) {
      return err("chapters 的每一项须有 id（文本）与 revision（整数）");
    }
    Seen s{c["id"].get<std::string>(), c["revision"].get<int64_t>(), {}, {}};
    const Json skip = c.value("skip", Json::array());
    if (!skip.is_array()) return err("chapters 的 skip 须为不替换的位置列表");
    for (const auto& k : skip) {
      const bool ok = k.is_object() && fields::isInt64(k.value("position", Json())) && k.contains("field") &&
                      (k["field"] == "title" || k["field"] == "content");
      if (!ok) return err("chapters 的 skip 每一项须有 field（title 或 content）与 position（整数）");
      (k["field"] == "title" ? s.keptInTitle : s.keptInContent).insert(k["position"].get<int64_t>());
    }
    // When the same id appears twice, only the first entry is kept, including its skip list.
    if (ids.insert(s.id).second) seen.push_back(std::move(s));
  }
  // The Immediate mode is requested for this transaction. Every revision is checked before
  // anything is written, so a single stale chapter means nothing is written at all.
  return inTransaction(db, Transaction::Mode::Immediate, [&]() -> Result<Json> {
    // The snapshots and the undo step are filed under the book: a chapter of
    // another book (or a book that is not there) is refused before anything
    // is written, never replaced under the wrong book's name.
    QN_TRY(store::requireBook(db, projectId));
    std::vector<std::pair<store::ChapterText, const Seen*>> rows;
    std::vector<std::string> stale;
    for (const auto& s : seen) {
      QN_ASSIGN_OR_RETURN(std::optional<store::ChapterText> row, store::chapterText(db, s.id));
      if (!row) continue;  // deleted since the preview: nothing to replace
      if (row->projectId != projectId) {
        return err("全书替换有误：章节《" + row->title + "》不属于本书，没有写入任何内容");
      }
      // A revision different from the one shown in the preview marks the chapter stale. The
      // refusal is deferred so it can name every stale chapter at once.
      if (row->revision != s.revision) stale.push_back(row->title);
      rows.emplace_back(std::move(*row), &s);
    }
    if (!stale.empty()) {
      return conflictError(conflictMessage(stale, "在预览之后已在别处修改，为免覆盖未看过的内容，全书替换没有写入；请重新预览后再替换"));
    }
    std::vector<store::ReplacedChapter> undo;
    Json changed = Json::array();
    int64_t total = 0;
    // A chapter where every match was skipped, or none remain, gets no snapshot and no write.
    for (const auto& [row, choice] : rows) {
      const std::string& id = row.id;
      const std::string& title = row.title;
      const std::string& content = row.content;
      int64_t inTitle = 0;
      int64_t inContent = 0;
      std::string newTitle = search::replaceEvery(title, query, replacement, inTitle, choice->keptInTitle);
      std::string newContent = search::replaceEvery(content, query, replacement, inContent, choice->keptInContent);
      if (inTitle + inContent == 0) continue;
      // The snapshot stores the old content only. The undo entry below keeps the old title as
      // well.
      QN_TRY(insertChapterSnapshot(db, projectId, id, kReplaceLabel, content));
      QN_ASSIGN_OR_RETURN(Json written,
                          writeChapterMerge(db, Json{{"id", id}, {"title", newTitle}, {"content", newContent}},
                                            row.revision));
      // The undo entry records the revision this write produced. undoReplace compares against it
      // to detect later edits.
      undo.push_back({id, title, content, written["revision"].get<int64_t>()});
      Json ref = chapterRef(written);
      ref["revision"] = written["revision"];
      ref["count"] = inTitle + inContent;
      changed.push_back(std::move(ref));
      total += inTitle + inContent;
    }
    // An undo step is saved only when at least one chapter changed.
    if (!undo.empty()) {
      QN_TRY(store::saveReplaceUndo(db, projectId, query, replacement, undo));
    }
    return Json{{"chapters", changed}, {"total", total}};
  });
}

// Chapters deleted since the replace are skipped. Every remaining chapter must still have the
// revision the replace wrote, or nothing is restored. On success the step is dropped, so one
// replace can be undone only once.
Result<Json> undoReplace(App& app, const Json& args) {
  Database& db = *app.db;
  const std::string projectId = argText(args, "projectId");
  return inTransaction(db, Transaction::Mode::Immediate, [&]() -> Result<Json> {
    QN_ASSIGN_OR_RETURN(auto step, store::replaceUndo(db, projectId));
    if (!step) return err("没有可撤销的全书替换");
    std::vector<std::string> stale;
    std::vector<const store::ReplacedChapter*> present;
    for (const auto& entry : *step) {
      QN_ASSIGN_OR_RETURN(std::optional<store::ChapterText> row, store::chapterText(db, entry.id));
      if (!row) continue;  // deleted since: nothing to restore
      if (row->revision != entry.revision) stale.push_back(row->title);
      present.push_back(&entry);
    }
    if (!stale.empty()) {
      return conflictError(conflictMessage(
          stale, "在全书替换之后又有改动，撤销会覆盖这些改动，所以没有写入；可在各章的版本历史中找回“全书替换前”的快照"));
    }
    Json restored = Json::array();
    for (const auto* entry : present) {
      QN_ASSIGN_OR_RETURN(Json written,
                          writeChapterMerge(db, Json{{"id", entry->id}, {"title", entry->title}, {"content", entry->content}},
                                            entry->revision));
      Json ref = chapterRef(written);
      ref["revision"] = written["revision"];
      restored.push_back(std::move(ref));
    }
    QN_TRY(store::dropReplaceUndo(db, projectId));
    return Json{{"chapters", restored}};
  });
}

Result<Json> refreshIndex(App& app, const Json& args) {
  // The default budget is kMaxRefreshMs. A given budgetMs is clamped to between 1 and 500.
  // "remaining" tells the caller whether more refresh calls are needed.
  double budget = kMaxRefreshMs;
  if (auto it = args.find("budgetMs"); it != args.end() && it->is_number()) {
    budget = std::clamp(it->get<double>(), 1.0, kMaxRefreshMs);
  }
  QN_ASSIGN_OR_RETURN(int64_t left, refreshSearchIndex(*app.db, budget));
  return Json{{"remaining", left}};
}

// ---- totals ----

// Words of the book and of each volume by the page's "N 字" rule (the
// chapter heads' `words`). Today's words, by the same rule: for each chapter
// whose text changed today (local calendar day), its count now less its
// count before the day's first change, never below zero; so text deleted in
// one chapter does not cancel text written in another, and a chapter created
// today counts from zero. Imported text is not counted (an import writes no change).
Result<Json> bookTotals(App& app, const Json& args) {
  // Each chapter's words come from its head's "words" field, defaulting to 0. A head with a string
  // volume_id counts toward that volume; any other head counts as unassigned.
  Database& db = *app.db;
  const std::string projectId = argText(args, "projectId");
  QN_ASSIGN_OR_RETURN(Json heads, chapterHeads(db, projectId));
  QN_ASSIGN_OR_RETURN(std::vector<Volume> volumes, store::listVolumes(db, projectId));
  std::map<std::string, std::pair<int64_t, int64_t>> perVolume;  // words, chapters
  int64_t words = 0;
  int64_t unassignedWords = 0;
  int64_t unassignedChapters = 0;
  for (const auto& h : heads) {
    const int64_t w = h.value("words", int64_t{0});
    words += w;
    if (h["volume_id"].is_string()) {
      auto& v = perVolume[h["volume_id"].get<std::string>()];
      v.first += w;
      v.second += 1;
    } else {
      unassignedWords += w;
      unassignedChapters += 1;
    }
  }
  Json vols = Json::array();
  for (const auto& v : volumes) {
    // operator[] gives a volume with no chapters zero words and zero chapters. A volume_id not
    // found in listVolumes still adds to the book total but appears in no volume entry.
    const auto& [w, n] = perVolume[v.id];
    vols.push_back(Json{{"volumeId", v.id}, {"title", v.title}, {"words", w}, {"chapters", n}});
  }
  QN_ASSIGN_OR_RETURN(store::TodayWords today, store::todayWords(db, projectId));
  return Json{{"words", words},
              {"chapters", heads.size()},
              {"volumes", vols},
              {"unassigned", Json{{"words", unassignedWords}, {"chapters", unassignedChapters}}},
              {"today", Json{{"day", today.day}, {"words", today.words}}}};
}

}  // namespace

// refresh_search_index takes no project, only an optional budget. book_totals is registered
// alongside the search commands.
void registerBookSearchCommands(CommandRegistry& r) {
  using A = ArgType;
  r.add({.name = "search_book",
         .args = {{"projectId", A::String}, {"query", A::String}, {"limit", A::Integer, true}},
         .handler = searchBook});
  r.add({.name = "search_bible",
         .args = {{"projectId", A::String}, {"query", A::String}},
         .handler = searchBible});
  r.add({.name = "preview_replace_book",
         .args = {{"projectId", A::String}, {"query", A::String}},
         .handler = previewReplace});
  r.add({.name = "apply_replace_book",
         .args = {{"projectId", A::String},
                  {"query", A::String},
                  {"replacement", A::String},
                  {"chapters", A::Array}},
         .handler = applyReplace});
  r.add({.name = "undo_replace_book", .args = {{"projectId", A::String}}, .handler = undoReplace});
  r.add({.name = "refresh_search_index",
         .args = {{"budgetMs", A::Number, true}},
         .handler = refreshIndex});
  r.add({.name = "book_totals", .args = {{"projectId", A::String}}, .handler = bookTotals});
}

}  // namespace qn
