#include "pipeline/context.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/jstext.h"
#include "pipeline/cards.h"
#include "assist/prompt_text.h"
#include "pipeline/records.h"
#include "pipeline/retrieval.h"

namespace qn::pipeline {

namespace {

constexpr size_t kMaxRelationshipLines = 20;
constexpr size_t kMaxForeshadowLines = 15;
constexpr size_t kMaxArcSummaries = 3;
constexpr const char* kTaskLine = "\n\n<<<任务>>>\n请撰写本章正文，长度约 2500-4000 字。";

int64_t intField(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<int64_t>() : 0;
}

const Json* findById(const std::vector<Json>& rows, const std::string& id) {
  for (const auto& r : rows) {
    if (field(r, "id") == id) return &r;
  }
  return nullptr;
}


std::string userBlock(const std::string& outline, const std::string& keyDetails) {
  return "【本章细纲】\n" + (outline.empty() ? std::string("（未填写，请基于上下文合理推进剧情）") : outline) +
         "\n\n【关键细节/必须出现的情节点】\n" + (keyDetails.empty() ? std::string("（无）") : keyDetails);
}

std::string worldBlock(const Json& e) {
  std::string out = "【" + field(e, "category") + "·" + field(e, "title") + "】" + field(e, "content");
  const std::string state = field(e, "current_state");
  if (!js::isBlank(state)) out += "\n当前状态：" + js::trim(state);
  return out;
}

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

std::string probeText(const std::string& outline, const std::string& keyDetails) {
  return js::trim(outline + "\n" + keyDetails);
}

Result<BookMaterials> loadBookMaterials(App& app, const std::string& projectId,
                                        const std::string& chapterId, int64_t recentFullChapters) {
  BookMaterials book;
  // Chapter heads and summaries in their short form (context_records.h);
  // the text of the few chapters that go in full is read below, so a book
  // of thousands of chapters is never read whole.
  QN_ASSIGN_OR_RETURN(Json index, contextIndexOf(app, projectId));
  std::vector<Json> chapters;
  for (auto& c : index["chapters"]) chapters.push_back(std::move(c));
  for (auto& s : index["summaries"]) book.summaries.push_back(std::move(s));
  std::stable_sort(chapters.begin(), chapters.end(), [](const Json& a, const Json& b) {
    return intField(a, "seq_no") < intField(b, "seq_no");
  });
  size_t targetIndex = chapters.size();
  for (size_t i = 0; i < chapters.size(); ++i) {
    book.chapterIds.push_back(field(chapters[i], "id"));
    if (book.chapterIds.back() == chapterId && targetIndex == chapters.size()) targetIndex = i;
  }
  std::string volumeId;
  if (targetIndex < chapters.size()) volumeId = field(chapters[targetIndex], "volume_id");
  chapters.resize(targetIndex);
  book.earlier = std::move(chapters);

  const size_t n = static_cast<size_t>(std::max<int64_t>(1, recentFullChapters));
  const size_t recentStart = book.earlier.size() > n ? book.earlier.size() - n : 0;
  book.recentCount = book.earlier.size() - recentStart;
  for (size_t i = recentStart; i < book.earlier.size(); ++i) {
    QN_ASSIGN_OR_RETURN(Json full, findChapter(app, field(book.earlier[i], "id")));
    book.earlier[i]["content"] = field(full, "content");
  }

  QN_ASSIGN_OR_RETURN(book.characters, charactersOf(app, projectId));
  QN_ASSIGN_OR_RETURN(book.relationships, relationshipsOf(app, projectId));
  QN_ASSIGN_OR_RETURN(book.world, worldOf(app, projectId));
  QN_ASSIGN_OR_RETURN(book.foreshadowings, foreshadowingsOf(app, projectId));
  QN_ASSIGN_OR_RETURN(Json projects, projects(app));
  if (projects.is_array()) {
    for (const auto& p : projects) {
      if (field(p, "id") == projectId) {
        book.project = p;
        break;
      }
    }
  }
  QN_ASSIGN_OR_RETURN(std::vector<Json> volumes, volumesOf(app, projectId));
  if (!volumeId.empty()) {
    if (const Json* v = findById(volumes, volumeId)) book.volume = *v;
  }
  return book;
}

ContextPackage buildContext(const BookMaterials& book, const ContextInput& input,
                            const std::vector<std::string>& vecHits) {
  // Summaries: the newest book summary, the three newest arc summaries, and
  // per chapter the newest chapter summary (the list is newest first).
  std::string bookSummary;
  bool haveBookSummary = false;
  std::vector<const Json*> arcs;
  std::unordered_map<std::string, const Json*> chapterSummaries;
  for (const auto& s : book.summaries) {
    const std::string level = field(s, "level");
    if (level == "book" && !haveBookSummary) {
      bookSummary = field(s, "content");
      haveBookSummary = true;
    } else if (level == "arc") {
      arcs.push_back(&s);
    } else if (level == "chapter") {
      chapterSummaries.try_emplace(field(s, "first_ref"), &s);
    }
  }
  std::stable_sort(arcs.begin(), arcs.end(), [](const Json* a, const Json* b) {
    return intField(*a, "updated_at") > intField(*b, "updated_at");
  });
  if (arcs.size() > kMaxArcSummaries) arcs.resize(kMaxArcSummaries);

  const size_t olderCount = book.earlier.size() - book.recentCount;
  std::vector<std::string> recentTexts;
  for (size_t i = olderCount; i < book.earlier.size(); ++i) {
    const Json& c = book.earlier[i];
    recentTexts.push_back("《第" + field(c, "seq_no") + "章 " + field(c, "title") + "》\n" +
                          field(c, "content"));
  }
  std::vector<std::string> olderLines;
  for (size_t i = 0; i < olderCount; ++i) {
    const Json& c = book.earlier[i];
    auto it = chapterSummaries.find(field(c, "id"));
    olderLines.push_back("第" + field(c, "seq_no") + "章《" + field(c, "title") + "》：" +
                         (it != chapterSummaries.end() ? field(*it->second, "content")
                                                       : std::string("（无摘要，略）")));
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
    chosenIds.insert(field(book.characters[i], "id"));
  }
  std::unordered_map<std::string, std::string> nameById;
  for (const auto& c : book.characters) nameById.try_emplace(field(c, "id"), field(c, "name"));
  auto nameOf = [&](const std::string& id) {
    auto it = nameById.find(id);
    return it != nameById.end() ? it->second : id;
  };
  std::vector<std::string> relationLines;
  for (const auto& r : book.relationships) {
    if (relationLines.size() >= kMaxRelationshipLines) break;
    const std::string a = field(r, "character_a_id");
    const std::string b = field(r, "character_b_id");
    if (chosenIds.count(a) == 0 && chosenIds.count(b) == 0) continue;
    relationLines.push_back(nameOf(a) + " ↔ " + nameOf(b) + "：" + field(r, "relation_type") +
                            "（状态：" + field(r, "status") + "）");
  }

  std::vector<std::string> worldBlocks;
  for (size_t i : selectRelevantWorld(book.world, probe)) worldBlocks.push_back(worldBlock(book.world[i]));

  std::vector<std::string> foreshadowLines;
  for (const auto& f : book.foreshadowings) {
    if (foreshadowLines.size() >= kMaxForeshadowLines) break;
    if (field(f, "status") != "planted") continue;
    foreshadowLines.push_back("- " + field(f, "title") + "：" + field(f, "description"));
  }

  std::vector<std::string> vecTexts;
  for (const auto& h : vecHits) vecTexts.push_back("…" + h + "…");
  const std::string vecContent = join(vecTexts, "\n---\n");

  std::vector<PromptSection> sections;
  sections.push_back({"user", "本章细纲与关键细节", 0, 1, userBlock(input.outline, input.keyDetails)});
  if (input.styleCardText) sections.push_back({"style", "风格约束", 1, 0.05, *input.styleCardText});
  const std::string bookOutline = field(book.project, "book_outline");
  if (!js::isBlank(bookOutline)) {
    sections.push_back({"book_outline", "全书大纲（作者手写，必须服从）", 1, 0.1, bookOutline});
  }
  const std::string volumeOutline = field(book.volume, "outline");
  if (!js::isBlank(volumeOutline)) {
    sections.push_back({"volume_outline", "本卷大纲（作者手写，必须服从）", 1, 0.08, volumeOutline});
  }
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
    for (const Json* a : arcs) arcTexts.push_back(field(*a, "content"));
    sections.push_back({"arcs", "卷/幕摘要", 7, 0.1, join(arcTexts, "\n\n")});
  }
  if (!bookSummary.empty()) sections.push_back({"book", "全书摘要", 7, 0.08, bookSummary});

  // The system prompt, the section headers and the task line go with the
  // sections: they are reserved beside the reply, so the whole package
  // stays within the window less the reserve.
  int64_t frame = estimateTokens(systemPrompt(true)) + estimateTokens(kTaskLine);
  for (const auto& s : sections) frame += estimateTokens("<<<" + s.label + ">>>\n\n\n");
  const FitResult fit = fitSectionsToBudget(input.totalContextTokens, kContextReserveTokens + frame, sections);

  ContextPackage pkg;
  std::vector<std::string> blocks;
  bool recentKept = false;
  Json report = Json::array();
  for (const auto& s : fit.sections) {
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
  pkg.debug["retrieval"] = retrievalReport(found);
  return pkg;
}

}  // namespace qn::pipeline
