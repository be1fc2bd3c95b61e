/*
 * Builds a sample book inside one database transaction: the project and its book outline, one
 * volume, the chapters listed in kChapters, then three characters, two relationships between them,
 * the world entries and one foreshadowing thread, committing only after every write succeeded. The
 * static tables and the two builder functions supply the data as JSON; createSampleProject stamps
 * each record with the new project's id and turns it into the store's write type. Characters must
 * be written before relationships, because the relationships refer to the ids the store hands back
 * for them. registerSampleCommands offers the whole import as a command that takes no arguments.
 */
#include "book/sample.h"

#include "db/bible_store.h"
#include "db/book_store.h"
#include "db/record_json.h"
#include "db/transaction.h"
#include "kernel/commands.h"

namespace qn::book {

namespace {

const char* const kBookOutline =
    "主线：云隐山弃徒林晚偶得上古剑魄，在追杀与猜忌中修剑证道，揭开师门血案真相。\n"
    "核心冲突：剑魄之力的暴烈反噬 vs 同门倾轧与宗门规则。\n"
    "结局走向：血案黑手浮出水面，林晚以剑魄立誓重立云隐规矩。";

// One chapter of the sample; `written` decides whether the chapter receives the first chapter's
// full text or stays empty.
struct SampleChapter {
  const char* title;
  const char* outline;
  const char* keyDetails;
  bool written;
};

// Order matters: the chapters get sequence numbers 1 and 2 in this order, all in the one volume.
const SampleChapter kChapters[] = {
    {"第一章 · 雪夜逐客",
     "林晚被逐出云隐山，风雪中拾得半枚古玉；同门赵擎带人截杀，林晚情急之下剑魄觉醒反杀脱身。",
     "半枚玉佩首次出现，藏在林晚贴身处；赵擎不能死，只重伤；林晚受伤后左肩留疤。", true},
    {"第二章 · 青石镇",
     "林晚在青石镇养伤，化名落脚；偶遇游历的苏眉，对方认出他剑法路数却未点破；镇上出现魔修活动的痕迹。",
     "苏眉与林晚初见，立场暧昧；魔修线索为后续铺垫；林晚开始尝试感应剑魄但会反噬。", false},
};

// The order is relied on: createSampleProject reads the saved ids by position, so index 0, 1 and 2
// must stay the protagonist and the two supporting characters it pairs in relationships.
Json sampleCharacters() {
  Json lin = {{"name", "林晚"},
              {"role_type", "protagonist"},
              {"aliases", Json::array({"林师弟"})},
              {"background", "云隐山弃徒，实为十八年前林家灭门案的遗孤；现化名下山，身怀上古剑魄。"},
              {"appearance", "身形清瘦，眉眼清淡，左肩有一道新愈的剑疤。"},
              {"personality", "外冷内韧，受恩必偿、受辱必记；不擅言辞但极擅忍耐。"},
              {"abilities", "云隐剑法小成；剑魄觉醒初阶（暴走时威力大但反噬剧烈）。"},
              {"goals", "查明被逐真相与师父死因，为林家翻案。"},
              {"secrets", "贴身藏着半枚刻「衡」字的古玉，来历不明。"},
              {"voice", "语速偏慢，惜字如金；紧张或说谎时会重复「我说真的」；惯用反问收尾。"},
              {"current_state", Json{{"伤势", "左肩剑伤初愈"},
                                     {"修为", "炼气七层"},
                                     {"位置", "青石镇悦来客栈"},
                                     {"持有物", "半枚衡字古玉"}}}};
  Json shen = {{"name", "沈孤鸿"},
               {"role_type", "supporting"},
               {"aliases", Json::array()},
               {"background", "云隐山执法长老，林晚的授业恩师；三年前「病故」，死因存疑。"},
               {"appearance", "鬓角花白，常年一袭洗旧的青衫。"},
               {"personality", "方正到近乎固执，唯独对林晚格外纵容。"},
               {"abilities", "云隐剑法大成，御剑境。"},
               {"voice", "爱引经据典训人，口头禅「规矩不是绳子，是桥栏」。"},
               {"current_state", Json{{"状态", "已故（死因存疑）"}}}};
  Json su = {{"name", "苏眉"},
             {"role_type", "supporting"},
             {"aliases", Json::array()},
             {"background", "天衡阁游历执事，奉命暗中调查各地魔修异动。"},
             {"appearance", "眉眼锋利，惯穿利落的窄袖劲装。"},
             {"personality", "爽利直接，好奇心重，认死理。"},
             {"abilities", "天衡阁「衡鉴术」，可辨气息真伪。"},
             {"voice", "语速快，喜欢用短句，说到兴头上会连珠炮式发问。"},
             {"current_state", Json{{"位置", "青石镇"}, {"任务", "追查魔修线索"}}}};
  return Json::array({lin, shen, su});
}

// Every entry starts with no related ids and no parent; entries with no current state carry an
// empty string rather than leaving the field out.
Json sampleWorld() {
  auto entry = [](const char* category, const char* title, const char* content, Json tags,
                  const char* state) {
    return Json{{"category", category}, {"title", title},   {"content", content},
                {"tags", std::move(tags)}, {"related_ids", Json::array()},
                {"current_state", state}, {"parent_id", nullptr}};
  };
  return Json::array(
      {entry("地理", "云隐山", "东境第一剑宗山门所在，九千石阶直通主峰，常年风雪。山下渡口是唯一出路。",
             Json::array({"宗门", "东境"}), "山门紧闭，禁止林晚入内"),
       entry("势力", "天衡阁",
             "中立监察势力，以「衡鉴术」闻名，专司稽查魔修与伪灵根，与各大宗门保持微妙制衡。",
             Json::array({"监察", "中立"}), "正暗中调查东境魔修异动"),
       entry("力量体系", "引灵九阶",
             "炼气、筑基、金丹……共九阶。突破瓶颈需引灵入体，越阶挑战几乎不可能，除非身怀异宝。",
             Json::array({"修行"}), ""),
       entry("规则", "剑魄反噬",
             "硬性约束：剑魄之力暴烈，林晚每次强行催动都会反噬（经脉灼伤/短暂失聪），且无法治愈他人。",
             Json::array({"硬性约束"}), "")});
}

}  // namespace

// Built once, on the first call, from the included paragraph list; later calls return the same
// vector.
const std::vector<std::string>& sampleChapterOneParagraphs() {
  static const std::vector<std::string> paragraphs = {
#include "book/sample_text.inc"
  };
  return paragraphs;
}

// Joins with a line break only between paragraphs, never after the last one: "a", "b", "c" give
// "a\nb\nc", and an empty list gives "".
std::string sampleChapterOneText() {
  std::string out;
  for (const auto& p : sampleChapterOneParagraphs()) {
    if (!out.empty()) out += "\n";
    out += p;
  }
  return out;
}

Result<Json> createSampleProject(Database& db) {
  // One transaction: a failure part-way leaves no half-built book behind.
  Transaction tx(db);
  QN_TRY(tx.begin());
  QN_ASSIGN_OR_RETURN(Project project, store::createProject(db, kSampleTitle));
  const std::string projectId = project.id;
  // Stores the book outline on the new project, passing back the title it was created with.
  QN_TRY(store::updateProject(db, {projectId, project.title, std::nullopt, std::string(kBookOutline)},
                              std::nullopt));

  QN_ASSIGN_OR_RETURN(
      Volume volume,
      store::createVolume(db, projectId, "第一卷 · 下山", 1,
                          "林晚被逐出师门当日拾得剑魄，遭同门截杀，被迫下山避祸；卷末在青石镇初次站稳脚跟，并得知师父死因有异。"));

  // Counts from 1 so the chapters read 1, 2 in table order.
  int64_t seqNo = 1;
  for (const auto& ch : kChapters) {
    QN_ASSIGN_OR_RETURN(Chapter chapter,
                        store::createChapter(db, projectId, ch.title, seqNo++, volume.id));
    ChapterPatch patch;
    patch.id = chapter.id;
    patch.outline = ch.outline;
    patch.keyDetails = ch.keyDetails;
    // Chapters not marked written get an empty string as content.
    patch.content = ch.written ? sampleChapterOneText() : std::string();
    QN_TRY(store::patchChapter(db, std::move(patch), std::nullopt));
  }

  // The store assigns the ids; the relationships use the returned ones.
  std::vector<std::string> ids;
  for (Json c : sampleCharacters()) {
    c["project_id"] = projectId;
    QN_ASSIGN_OR_RETURN(Character saved,
                        store::upsertCharacter(db, characterWriteFromJson(c), std::nullopt));
    ids.push_back(saved.id);
  }
  // Assumes exactly the three characters above were saved, in their order.
  const std::string& lin = ids[0];
  const std::string& shen = ids[1];
  const std::string& su = ids[2];
  const Json relationships = Json::array(
      {Json{{"character_a_id", shen}, {"character_b_id", lin}, {"relation_type", "师徒"},
            {"status", "天人永隔"}, {"history_notes", "沈孤鸿力保林晚不成，逐客令下达当夜暴病而亡。"}},
       Json{{"character_a_id", su}, {"character_b_id", lin}, {"relation_type", "互相试探"},
            {"status", "初识"}, {"history_notes", "青石镇客栈初见，苏眉认出剑法路数但未点破。"}}});
  for (Json r : relationships) {
    r["project_id"] = projectId;
    QN_TRY(store::upsertRelationship(db, relationshipWriteFromJson(r)));
  }

  for (Json w : sampleWorld()) {
    w["project_id"] = projectId;
    QN_TRY(store::upsertWorld(db, worldWriteFromJson(w), std::nullopt));
  }

  ForeshadowingWrite jade;
  jade.projectId = projectId;
  jade.title = "半枚衡字玉佩";
  jade.description = "林晚雪夜拾得的断玉，刻半个「衡」字——与天衡阁徽记同源，另一半下落不明。";
  jade.status = "planted";
  QN_TRY(store::upsertForeshadowing(db, jade, std::nullopt));

  // Commit comes last so that every earlier QN_TRY return leaves the transaction uncommitted.
  QN_TRY(tx.commit());
  return Json{{"id", projectId}, {"title", kSampleTitle}};
}

}  // namespace qn::book

namespace qn {

// The handler ignores its arguments and imports into the app's database each time it is called.
void registerSampleCommands(CommandRegistry& r) {
  r.add({.name = "create_sample_project",
         .handler = [](App& app, const Json&) { return book::createSampleProject(*app.db); }});
}

}  // namespace qn
