/*
 * Gathers what the model needs to write a chapter and packs it into one system prompt and one user
 * prompt. loadBookMaterials reads chapter heads, summaries, the full text of the latest earlier
 * chapters and the bible's lists in one deferred transaction under the connection's lock.
 * buildContext turns these materials into titled sections, hands them to fitSectionsToBudget and
 * joins what was kept. assembleContext runs both, retrieves passages between them, and adds the
 * retrieval report to the debug JSON.
 */
#include "pipeline/context.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/jstext.h"
#include "pipeline/cards.h"
#include "assist/prompt_text.h"
#include "db/bible_store.h"
#include "db/book_store.h"
#include "db/locked.h"
#include "db/transaction.h"
#include "pipeline/retrieval.h"

namespace qn::pipeline {

namespace {

// Caps on the relationship lines, the foreshadowing lines and the arc summaries kept; items past a
// cap are dropped whole, not cut.
constexpr size_t kMaxRelationshipLines = 20;
constexpr size_t kMaxForeshadowLines = 15;
constexpr size_t kMaxArcSummaries = 3;
// Appended after every section, so its tokens are counted in the frame and not in any section.
constexpr const char* kTaskLine = "\n\n<<<任务>>>\n请撰写本章正文，长度约 2500-4000 字。";


// Only an empty string gets its placeholder; whitespace-only input is passed through as given.
std::string userBlock(const std::string& outline, const std::string& keyDetails) {
  return "【本章细纲】\n" + (outline.empty() ? std::string("（未填写，请基于上下文合理推进剧情）") : outline) +
         "\n\n【关键细节/必须出现的情节点】\n" + (keyDetails.empty() ? std::string("（无）") : keyDetails);
}

// The current state gets its own line only when it has non-space text, and it is trimmed first.
std::string worldBlock(const WorldEntry& e) {
  std::string out = "【" + e.category + "·" + e.title + "】" + e.content;
  if (!js::isBlank(e.currentState)) out += "\n当前状态：" + js::trim(e.currentState);
  return out;
}

// Rule 5 is listed only when the caller says recent chapters are in the prompt; buildContext
// decides that from what survived fitting.
std::string systemPrompt(bool withRecent) {
  std::vector<std::string> lines = {
      "你是一名资深网络小说代笔者。你的任务是严格依据提供的设定、人物当前状态、世界观规则与前文内容续写正文。",
      "硬性要求：",
      "1. 绝对不可与给定的人物设定/当前状态/世界规则相矛盾；若细纲与既有设定冲突，以设定为准并做最小化调整。",
      "2. 只输出正文本身，不要输出任何解释、标题、章节号或元信息。",
      "3. 使用简体中文；保持网文节奏，段落不宜过长；对话与叙事交织。",
      "4. 若提供范文片段，请体会其语感与节奏并模仿行文，但严禁照抄其中的具体情节、人名与表达；硬性约束必须逐条严格遵守。",
  };
  if (withRecent) lines.emplace_back("5. 与「最近章节全文」无缝衔接，不得重复其中已有情节。");
  return join(lines, "\n");
}

}  // namespace

Json ContextPackage::toJson() const {
  return Json{{"systemPrompt", systemPrompt}, {"userPrompt", userPrompt}, {"debug", debug}};
}

// If both fields are empty the probe is empty, because trimming removes the lone line feed; with
// outline "A" and no details the probe is "A".
std::string probeText(const std::string& outline, const std::string& keyDetails) {
  return js::trim(outline + "\n" + keyDetails);
}

Result<BookMaterials> loadBookMaterials(App& app, const std::string& projectId,
                                        const std::string& chapterId, int64_t recentFullChapters) {
  // Every read below runs inside one deferred transaction, so heads, chapter texts and bible lists
  // come from the same state of the book; any failed read returns its error and nothing is built.
  return withDbLock(app.db.get(), [&](Database& db) -> Result<BookMaterials> {
    return inTransaction(db, Transaction::Mode::Deferred, [&]() -> Result<BookMaterials> {
      BookMaterials book;
      // Chapter heads and summaries in their short form; the text of the few
      // chapters that go in full is read below, so a book of thousands of
      // chapters is never read whole.
      QN_ASSIGN_OR_RETURN(ContextIndex index, store::contextIndex(db, projectId));
      book.summaries = std::move(index.summaries);
      std::vector<ChapterPlace>& chapters = index.chapters;  // by seq_no
      // targetIndex starts at size() as a not-found mark and takes the first matching position
      // only; if the id is absent it stays there, no volume is chosen and the resize below keeps
      // every chapter.
      size_t targetIndex = chapters.size();
      for (size_t i = 0; i < chapters.size(); ++i) {
        book.chapterIds.push_back(chapters[i].id);
        if (chapters[i].id == chapterId && targetIndex == chapters.size()) targetIndex = i;
      }
      OptText volumeId;
      if (targetIndex < chapters.size()) volumeId = chapters[targetIndex].volumeId;
      // Drops the target and every later chapter, leaving only the chapters before it, in seq_no
      // order.
      chapters.resize(targetIndex);
      book.earlier.reserve(chapters.size());
      for (auto& c : chapters) book.earlier.push_back({std::move(c), {}});

      // A zero or negative request still gives one full chapter. With 5 earlier chapters and n =
      // 2, recentStart is 3 and recentCount is 2; with 1 earlier chapter and n = 2, recentStart is
      // 0 and recentCount is 1.
      const size_t n = static_cast<size_t>(std::max<int64_t>(1, recentFullChapters));
      const size_t recentStart = book.earlier.size() > n ? book.earlier.size() - n : 0;
      book.recentCount = book.earlier.size() - recentStart;
      for (size_t i = recentStart; i < book.earlier.size(); ++i) {
        // A chapter that getChapter does not return keeps empty content but still counts as
        // recent.
        QN_ASSIGN_OR_RETURN(std::optional<Chapter> full, store::getChapter(db, book.earlier[i].head.id));
        if (full) book.earlier[i].content = std::move(full->content);
      }

      QN_ASSIGN_OR_RETURN(book.characters, store::listCharacters(db, projectId));
      QN_ASSIGN_OR_RETURN(book.relationships, store::listRelationships(db, projectId));
      QN_ASSIGN_OR_RETURN(book.world, store::listWorld(db, projectId));
      QN_ASSIGN_OR_RETURN(book.foreshadowings, store::listForeshadowings(db, projectId));
      QN_ASSIGN_OR_RETURN(book.project, store::project(db, projectId));
      // The volume is looked up only for a non-empty id; an id that matches no listed volume
      // leaves volume unset.
      if (volumeId && !volumeId->empty()) {
        QN_ASSIGN_OR_RETURN(std::vector<Volume> volumes, store::listVolumes(db, projectId));
        for (auto& v : volumes) {
          if (v.id == *volumeId) {
            book.volume = std::move(v);
            break;
          }
        }
      }
      return book;
    });
  });
}

ContextPackage buildContext(const BookMaterials& book, const ContextInput& input,
                            const std::vector<std::string>& vecHits) {
  // Summaries: the newest book summary, the three newest arc summaries, and
  // per chapter the newest chapter summary (the list is newest first).
  std::string bookSummary;
  bool haveBookSummary = false;
  std::vector<const SummaryHead*> arcs;
  std::unordered_map<std::string, const SummaryHead*> chapterSummaries;
  // Relies on the summaries being newest first: the first book summary wins, and try_emplace keeps
  // the first, so newest, chapter summary per chapter id. A chapter summary without a first ref is
  // filed under an empty key.
  for (const auto& s : book.summaries) {
    if (s.level == "book" && !haveBookSummary) {
      bookSummary = s.content;
      haveBookSummary = true;
    } else if (s.level == "arc") {
      arcs.push_back(&s);
    } else if (s.level == "chapter") {
      chapterSummaries.try_emplace(s.firstRef.value_or(""), &s);
    }
  }
  // The sort is stable, so arc summaries with equal updatedAt keep their list order; only the
  // three newest survive.
  std::stable_sort(arcs.begin(), arcs.end(),
                   [](const SummaryHead* a, const SummaryHead* b) { return a->updatedAt > b->updatedAt; });
  if (arcs.size() > kMaxArcSummaries) arcs.resize(kMaxArcSummaries);

  // Chapters before the recent block go in as one summary line each, and the recent ones go in
  // full; recentCount never exceeds earlier.size() when the materials come from loadBookMaterials.
  const size_t olderCount = book.earlier.size() - book.recentCount;
  std::vector<std::string> recentTexts;
  for (size_t i = olderCount; i < book.earlier.size(); ++i) {
    const EarlierChapter& c = book.earlier[i];
    recentTexts.push_back("《第" + std::to_string(c.head.seqNo) + "章 " + c.head.title + "》\n" + c.content);
  }
  std::vector<std::string> olderLines;
  for (size_t i = 0; i < olderCount; ++i) {
    const ChapterPlace& c = book.earlier[i].head;
    // A chapter summary is matched by its first ref against the chapter id; when none matches, the
    // chapter gets the placeholder line.
    auto it = chapterSummaries.find(c.id);
    olderLines.push_back("第" + std::to_string(c.seqNo) + "章《" + c.title + "》：" +
                         (it != chapterSummaries.end() ? it->second->content : std::string("（无摘要，略）")));
  }

  const std::string probe = probeText(input.outline, input.keyDetails);
  const std::string recentContent = join(recentTexts, "\n\n");

  // Characters are chosen by the outline and the recent chapters; world
  // entries by the outline alone.
  const auto chosenChars = selectRelevantCharacters(book.characters, probe + join(recentTexts, ""));
  std::vector<std::string> cards;
  std::unordered_set<std::string> chosenIds;
  for (size_t i : chosenChars) {
    cards.push_back(formatCharacterCard(book.characters[i]));
    chosenIds.insert(book.characters[i].id);
  }
  // When ids repeat, the first character's name is used; a relationship that names an unknown id
  // shows the raw id.
  std::unordered_map<std::string, std::string> nameById;
  for (const auto& c : book.characters) nameById.try_emplace(c.id, c.name);
  auto nameOf = [&](const std::string& id) {
    auto it = nameById.find(id);
    return it != nameById.end() ? it->second : id;
  };
  std::vector<std::string> relationLines;
  for (const auto& r : book.relationships) {
    // The cap is checked before adding, so at most 20 lines are kept, in list order, and only for
    // relations that touch at least one chosen character.
    if (relationLines.size() >= kMaxRelationshipLines) break;
    if (chosenIds.count(r.characterAId) == 0 && chosenIds.count(r.characterBId) == 0) continue;
    relationLines.push_back(nameOf(r.characterAId) + " ↔ " + nameOf(r.characterBId) + "：" + r.relationType +
                            "（状态：" + r.status + "）");
  }

  std::vector<std::string> worldBlocks;
  for (size_t i : selectRelevantWorld(book.world, probe)) worldBlocks.push_back(worldBlock(book.world[i]));

  std::vector<std::string> foreshadowLines;
  for (const auto& f : book.foreshadowings) {
    if (foreshadowLines.size() >= kMaxForeshadowLines) break;
    // Only planted foreshadowing is listed, up to 15 items in list order; skipped items don't
    // count toward the cap.
    if (f.status != "planted") continue;
    foreshadowLines.push_back("- " + f.title + "：" + f.description);
  }

  std::vector<std::string> vecTexts;
  for (const auto& h : vecHits) vecTexts.push_back("…" + h + "…");
  const std::string vecContent = join(vecTexts, "\n---\n");

  std::vector<PromptSection> sections;
  sections.push_back({"user", "本章细纲与关键细节", 0, 1, userBlock(input.outline, input.keyDetails)});
  // A present but blank style card still becomes a section; it appears in the debug report, but
  // its block is left out at assembly below.
  if (input.styleCardText) sections.push_back({"style", "风格约束", 1, 0.05, *input.styleCardText});
  const std::string bookOutline = book.project ? book.project->bookOutline : std::string();
  if (!js::isBlank(bookOutline)) {
    sections.push_back({"book_outline", "全书大纲（作者手写，必须服从）", 1, 0.1, bookOutline});
  }
  const std::string volumeOutline = book.volume ? book.volume->outline : std::string();
  if (!js::isBlank(volumeOutline)) {
    sections.push_back({"volume_outline", "本卷大纲（作者手写，必须服从）", 1, 0.08, volumeOutline});
  }
  // Optional sections are offered only when they have content, so the debug report lists just the
  // sections built here.
  if (!worldBlocks.empty()) sections.push_back({"world", "相关世界观条目", 2, 0.15, join(worldBlocks, "\n")});
  if (!cards.empty() || !relationLines.empty()) {
    std::string chars = join(cards, "\n\n");
    if (!relationLines.empty()) chars += "\n\n【人物关系】\n" + join(relationLines, "\n");
    sections.push_back({"chars", "出场人物卡与关系", 2, 0.15, std::move(chars)});
  }
  if (!foreshadowLines.empty()) {
    sections.push_back({"foreshadow", "未回收伏笔", 3, 0.05,
                        "以下伏笔尚未回收，如与本章相关请自然呼应，切勿矛盾：\n" + join(foreshadowLines, "\n")});
  }
  if (!olderLines.empty()) sections.push_back({"arc_summaries", "前文章节摘要", 4, 0.15, join(olderLines, "\n")});
  if (!vecContent.empty()) sections.push_back({"vec", "语义检索命中的历史片段", 5, 0.15, vecContent});
  if (!recentTexts.empty()) sections.push_back({"recent", "最近章节全文", 6, 0.25, recentContent});
  if (!arcs.empty()) {
    std::vector<std::string> arcTexts;
    for (const SummaryHead* a : arcs) arcTexts.push_back(a->content);
    sections.push_back({"arcs", "卷/幕摘要", 7, 0.1, join(arcTexts, "\n\n")});
  }
  if (!bookSummary.empty()) sections.push_back({"book", "全书摘要", 7, 0.08, bookSummary});

  // The system prompt, the section headers and the task line go with the
  // sections: they are reserved beside the reply, so the whole package
  // stays within the window less the reserve.
  int64_t frame = estimateTokens(systemPrompt(true)) + estimateTokens(kTaskLine);
  for (const auto& s : sections) frame += estimateTokens("<<<" + s.label + ">>>\n\n\n");
  // The sections share what is left after the 3000-token reply reserve and the frame; with the
  // default 32000 window that is 29000 less the frame.
  const FitResult fit = fitSectionsToBudget(input.totalContextTokens, kContextReserveTokens + frame, sections);

  ContextPackage pkg;
  std::vector<std::string> blocks;
  bool recentKept = false;
  Json report = Json::array();
  for (const auto& s : fit.sections) {
    // A section fitted down to blank text gets no block, yet it still appears in the report with
    // its token count and trimmed flag.
    if (!js::isBlank(s.kept)) blocks.push_back("<<<" + s.label + ">>>\n" + s.kept);
    if (s.key == "recent" && !s.kept.empty()) recentKept = true;
    report.push_back(Json{{"label", s.label}, {"tokens", s.tokens}, {"trimmed", s.trimmed}});
  }
  pkg.userPrompt = join(blocks, "\n\n") + kTaskLine;
  pkg.systemPrompt = systemPrompt(recentKept);
  pkg.debug = Json{{"sections", std::move(report)},
                   // What is sent, measured whole (never above the sections and the
                   // frame as fitted).
                   {"totalTokens", estimateTokens(pkg.systemPrompt) + estimateTokens(pkg.userPrompt)},
                   {"vecHits", static_cast<int64_t>(vecHits.size())}};
  return pkg;
}

// Loading must succeed before retrieval runs, and retrieval's result is used as returned. The
// predicate accepts only ids in the book's chapter list, and that list includes the target and
// later chapters.
Result<ContextPackage> assembleContext(App& app, const ContextInput& input,
                                       const CancelToken* signal) {
  QN_ASSIGN_OR_RETURN(BookMaterials book, loadBookMaterials(app, input.projectId, input.chapterId,
                                                            input.recentFullChapters));
  const std::unordered_set<std::string> ids(book.chapterIds.begin(), book.chapterIds.end());
  const Retrieval found = retrievePassages(
      app, input.projectId, probeText(input.outline, input.keyDetails), input.maxVecHits,
      [&](const std::string& id) { return ids.count(id) > 0; }, signal);
  std::vector<std::string> hits;
  for (const auto& p : found.passages) hits.push_back(p.text);
  ContextPackage pkg = buildContext(book, input, hits);
  // Added after buildContext, so the report sits beside sections, totalTokens and vecHits.
  pkg.debug["retrieval"] = retrievalReport(found);
  return pkg;
}

}  // namespace qn::pipeline
