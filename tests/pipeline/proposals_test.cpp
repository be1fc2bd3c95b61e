// Proposal application and undo through the queue's commands: accepting
// (once only, never duplicating), accept-all order, rejecting, undo of each
// target type including after hand edits, and the change rows.
#include <functional>

#include "db/revisions.h"
#include "pipeline/proposals.h"
#include "review_fixture.h"

namespace qn::test {
namespace {

// On top of the review fixture: chapter 3 titled 古镜, two characters, one world entry and a
// foreshadowing planted in that chapter, which the proposals below target.
class ProposalsTest : public ReviewTest {
 protected:
  void SetUp() override {
    ReviewTest::SetUp();
    ch = addChapter(3, "古镜", "正文");
    // 张三 starts with abilities 炼气 and a two-key state, so a merge can be told apart from a
    // replace.
    zhang = addCharacter("张三", {{"abilities", "炼气"}, {"personality", "沉稳"}, {"voice", "惜字如金"},
                                  {"current_state", {{"伤势", "轻伤"}, {"位置", "青云宗"}}}});
    li = addCharacter("李四");
    addWorld("青云宗", "势力", "正道大派", "安定");
    // Only one world entry exists, so the loop leaves its id.
    for (const auto& w : call(*app, "list_world_settings", {{"projectId", projectId}})) world = w["id"];
    call(*app, "upsert_foreshadowing",
         {{"item", {{"project_id", projectId}, {"title", "古镜"}, {"description", "镜中有影"},
                    {"planted_chapter_id", ch}}}});
  }

  Json accept(const Json& p) { return call(*app, "accept_proposal", {{"id", p["id"]}}); }
  Json undo(const Json& p) { return call(*app, "undo_proposal", {{"id", p["id"]}}); }
  // Each lookup reads the full list again and gives null when the id or title is absent, so a
  // deleted record shows as null.
  Json character(const std::string& id) {
    for (const auto& c : call(*app, "list_characters", {{"projectId", projectId}})) {
      if (c["id"] == id) return c;
    }
    return nullptr;
  }
  Json relationships() { return call(*app, "list_relationships", {{"projectId", projectId}}); }
  Json foreshadowing(const std::string& title) {
    for (const auto& f : call(*app, "list_foreshadowings", {{"projectId", projectId}})) {
      if (f["title"] == title) return f;
    }
    return nullptr;
  }
  Json worldEntry() { return call(*app, "list_world_settings", {{"projectId", projectId}})[0]; }
  Json stored(const Json& p) {
    for (const auto& q : call(*app, "list_proposals", {{"projectId", projectId}})) {
      if (q["id"] == p["id"]) return q;
    }
    return nullptr;
  }
  Json rows(const Json& p) { return call(*app, "proposal_change_rows", {{"id", p["id"]}}); }

  Json stateProposal(const std::string& summary = "张三伤势加重") {
    // The merge overwrites 伤势, adds 新键 and leaves 位置, giving the three-key state checked after
    // accepting; abilities is replaced outright.
    return proposal("character", zhang, "张三", summary,
                    {{"current_state_merge", {{"伤势", "重伤"}, {"新键", "x"}}}, {"abilities", "筑基"}}, ch);
  }

  std::string ch, zhang, li, world;
};

TEST_F(ProposalsTest, AcceptMergesStateOnceAndASecondAcceptFails) {
  const Json p = stateProposal();
  const Json r = accept(p);
  EXPECT_EQ(r["accepted"], true);
  const Json c = character(zhang);
  EXPECT_EQ(c["current_state"], (Json{{"伤势", "重伤"}, {"位置", "青云宗"}, {"新键", "x"}}));
  EXPECT_EQ(c["abilities"], "筑基");
  const Json s = stored(p);
  EXPECT_EQ(s["status"], "accepted");
  // The stored old value names the entity type and holds the entity before the change; created_id
  // is null because nothing was created.
  EXPECT_EQ(s["applied_old_value"]["entity_type"], "character");
  EXPECT_EQ(s["applied_old_value"]["entity"]["abilities"], "炼气");
  EXPECT_EQ(s["applied_old_value"]["created_id"], nullptr);

  // The update time taken before the second accept and the reject proves that neither call wrote
  // to the character.
  const std::string updatedAt = dumpJson(character(zhang)["updated_at"]);
  EXPECT_NE(callError(*app, "accept_proposal", {{"id", p["id"]}}).find("已处理"), std::string::npos);
  EXPECT_NE(callError(*app, "reject_proposal", {{"id", p["id"]}}).find("已处理"), std::string::npos);
  EXPECT_EQ(dumpJson(character(zhang)["updated_at"]), updatedAt);
  EXPECT_NE(callError(*app, "accept_proposal", {{"id", "missing"}}).find("提案不存在"), std::string::npos);
}

TEST_F(ProposalsTest, AcceptAllAppliesTheNewCharacterBeforeItsRelationship) {
  const Json newcomer = proposal("new_character", "", "林月", "林月登场",
                                 {{"name", "林月"}, {"role_type", "supporting"}, {"current_state", {{"身份", "散修"}}},
                                  {"first_appear_chapter_id", ch}},
                                 ch);
  const Json payoff = proposal("foreshadowing", "", "无名之谜", "回收", {{"title", "无名之谜"}}, ch);
  // A "new:" side names a character by a name that exists so far only in a pending proposal.
  const Json rel = proposal("relationship", "new:林月|" + zhang, "林月 ↔ 张三", "新角色「林月」的初始关系：师徒",
                            {{"relation_update", {{"character_a_id", "new:林月"}, {"character_b_id", zhang},
                                                  {"relation_type", "师徒"}, {"status", "初识"}}}},
                            ch);

  // Alone, the relationship waits for its new character.
  const Json early = accept(rel);
  EXPECT_EQ(early["accepted"], false);
  EXPECT_EQ(early["message"], pipeline::kNotApplicable);
  EXPECT_TRUE(relationships().empty());
  EXPECT_EQ(stored(rel)["status"], "pending");

  const Json all = call(*app, "accept_all_proposals", {{"projectId", projectId}});
  // Accept-all applies the newcomer before the relationship that names it, giving 2; the
  // title-only foreshadowing for a title that exists nowhere cannot be applied and is reported as
  // the one failure.
  EXPECT_EQ(all["accepted"], 2);
  EXPECT_EQ(all["failed"], 1);
  EXPECT_EQ(all["message"], "已接受 2 条提案，1 条无法应用已保留");
  EXPECT_EQ(all["failures"][0]["id"], payoff["id"]);

  const Json lin = characterNamed("林月");
  ASSERT_TRUE(lin.is_object());
  EXPECT_EQ(lin["first_appear_chapter_id"], ch);
  EXPECT_EQ(lin["current_state"], (Json{{"身份", "散修"}}));
  const Json rels = relationships();
  ASSERT_EQ(rels.size(), 1u);
  EXPECT_EQ(rels[0]["character_a_id"], lin["id"]);
  EXPECT_EQ(rels[0]["character_b_id"], zhang);
  // The proposal's summary becomes the new relationship's history notes.
  EXPECT_EQ(rels[0]["history_notes"], "新角色「林月」的初始关系：师徒");
  EXPECT_EQ(stored(payoff)["status"], "pending");
  EXPECT_EQ(stored(newcomer)["status"], "accepted");

  // Nothing left that can be applied: a second run changes nothing.
  const Json again = call(*app, "accept_all_proposals", {{"projectId", projectId}});
  EXPECT_EQ(again["accepted"], 0);
  EXPECT_EQ(relationships().size(), 1u);
}

TEST_F(ProposalsTest, ExistingNamesAndTitlesAreNotCreatedTwice) {
  // Proposing a name or a title that already exists is refused with a message naming it, and the
  // record is not doubled.
  const Json dupCharacter = proposal("new_character", "", "张三", "张三登场", {{"name", "张三"}}, ch);
  const Json dupPlant = proposal("foreshadowing", "", "古镜", "古镜再埋", {{"title", "古镜"}, {"description", "又"}}, ch);
  const Json a = accept(dupCharacter);
  EXPECT_EQ(a["accepted"], false);
  EXPECT_NE(a["message"].get<std::string>().find("人物「张三」已存在"), std::string::npos);
  const Json b = accept(dupPlant);
  EXPECT_EQ(b["accepted"], false);
  EXPECT_NE(b["message"].get<std::string>().find("伏笔「古镜」已存在"), std::string::npos);

  proposal("new_character", "", "王五", "王五登场", {{"name", "王五"}}, ch);
  proposal("new_character", "", "王五", "王五再次登场", {{"name", "王五"}}, ch);
  // Both 王五 proposals go through one accept-all: the first creates the character, the second then
  // finds the name taken, so only one counts.
  const Json all = call(*app, "accept_all_proposals", {{"projectId", projectId}});
  EXPECT_EQ(all["accepted"], 1);
  int wang = 0;
  for (const auto& c : call(*app, "list_characters", {{"projectId", projectId}})) wang += c["name"] == "王五";
  EXPECT_EQ(wang, 1);
  int mirrors = 0;
  for (const auto& f : call(*app, "list_foreshadowings", {{"projectId", projectId}})) mirrors += f["title"] == "古镜";
  EXPECT_EQ(mirrors, 1);
}

TEST_F(ProposalsTest, UndoRestoresEachTargetType) {
  const Json zhangBefore = character(zhang);
  const Json worldBefore = worldEntry();
  const Json mirrorBefore = foreshadowing("古镜");
  // The stored pair is (李四, 张三); the proposal below names it as (张三, 李四).
  call(*app, "upsert_relationship", {{"item", {{"project_id", projectId}, {"character_a_id", li},
                                               {"character_b_id", zhang}, {"relation_type", "朋友"},
                                               {"status", "亲近"}, {"history_notes", "旧"}}}});

  const Json state = stateProposal();
  const Json rel = proposal("relationship", zhang + "|" + li, "张三 ↔ 李四", "反目",
                            {{"relation_update", {{"character_a_id", zhang}, {"character_b_id", li},
                                                  {"relation_type", "仇敌"}, {"status", ""}}}},
                            ch);
  // The surrounding spaces are trimmed on apply, as the state check further down shows.
  const Json worldChange = proposal("world", world, "青云宗", "被围", {{"state", "  被魔道围困 "}}, ch);
  const Json plant = proposal("foreshadowing", "", "玉佩", "埋下玉佩", {{"title", "玉佩"}, {"description", "碎玉"}}, ch);
  // A title-only proposal for an existing foreshadowing pays it off: status paid_off and the
  // payoff chapter set.
  const Json payoff = proposal("foreshadowing", "", "古镜", "古镜之谜揭开", {{"title", "古镜"}}, ch);
  for (const auto& p : {state, rel, worldChange, plant, payoff}) ASSERT_EQ(accept(p)["accepted"], true);

  // The relationship stored the other way round was updated, not doubled.
  ASSERT_EQ(relationships().size(), 1u);
  EXPECT_EQ(relationships()[0]["relation_type"], "仇敌");
  // An empty status in the proposal keeps the stored one, and the summary is appended to the
  // history notes after a newline.
  EXPECT_EQ(relationships()[0]["status"], "亲近");
  EXPECT_EQ(relationships()[0]["history_notes"], "旧\n反目");
  EXPECT_EQ(worldEntry()["current_state"], "被魔道围困");
  EXPECT_EQ(foreshadowing("古镜")["status"], "paid_off");
  EXPECT_EQ(foreshadowing("古镜")["payoff_chapter_id"], ch);
  EXPECT_TRUE(foreshadowing("玉佩").is_object());

  // Undo answers with the proposal's new status, rejected.
  for (const auto& p : {state, rel, worldChange, plant, payoff}) EXPECT_EQ(undo(p)["status"], "rejected");

  const Json zhangAfter = character(zhang);
  for (const char* key : {"current_state", "abilities", "personality", "voice", "name"}) {
    EXPECT_EQ(zhangAfter[key], zhangBefore[key]) << key;
  }
  EXPECT_EQ(relationships()[0]["relation_type"], "朋友");
  EXPECT_EQ(relationships()[0]["history_notes"], "旧");
  EXPECT_EQ(worldEntry()["current_state"], worldBefore["current_state"]);
  EXPECT_EQ(foreshadowing("古镜")["status"], "planted");
  EXPECT_EQ(foreshadowing("古镜")["payoff_chapter_id"], mirrorBefore["payoff_chapter_id"]);  // null again
  // Undo of a newly planted foreshadowing deletes the record it created.
  EXPECT_EQ(foreshadowing("玉佩"), nullptr);
  // Once undone the proposal is no longer accepted, so a second undo is refused.
  EXPECT_NE(callError(*app, "undo_proposal", {{"id", state["id"]}}).find("已接受"), std::string::npos);
}

TEST_F(ProposalsTest, UndoOfANewCharacterDeletesItAndKeepsItsRelationships) {
  const Json newcomer = proposal("new_character", "", "林月", "林月登场", {{"name", "林月"}}, ch);
  const Json rel = proposal("relationship", "", "林月 ↔ 李四", "结识",
                            {{"relation_update", {{"character_a_id", "new:林月"}, {"character_b_id", li},
                                                  {"relation_type", "同门"}, {"status", ""}}}},
                            ch);
  const Json newRel = proposal("relationship", "", "张三 ↔ 李四", "结拜",
                               {{"relation_update", {{"character_a_id", zhang}, {"character_b_id", li},
                                                     {"relation_type", "结拜"}, {"status", ""}}}},
                               ch);
  // 3 here: the new-side relationship can be applied in the same run as its character.
  ASSERT_EQ(call(*app, "accept_all_proposals", {{"projectId", projectId}})["accepted"], 3);
  ASSERT_EQ(relationships().size(), 2u);

  undo(newcomer);
  EXPECT_EQ(characterNamed("林月"), nullptr);
  // Deleting the created character does not remove the relationship that was made for it.
  EXPECT_EQ(relationships().size(), 2u);
  undo(newRel);  // a created relationship is deleted
  ASSERT_EQ(relationships().size(), 1u);
  // The relationship left is the one made for 林月.
  EXPECT_EQ(relationships()[0]["relation_type"], "同门");
  (void)rel;
}

TEST_F(ProposalsTest, UndoAfterAHandEditRestoresExactlyTheRecordedFields) {
  const Json before = character(zhang);
  const Json p = stateProposal();
  ASSERT_EQ(accept(p)["accepted"], true);

  // The author edits the character by hand after accepting.
  Json edited = character(zhang);
  edited["personality"] = "暴躁";
  edited["secrets"] = "身负血仇";
  call(*app, "upsert_character", {{"item", edited}});
  undo(p);
  const Json after = character(zhang);
  // Personality and secrets were changed by hand after accepting, yet they come back too: undo
  // writes back every column the old value recorded, hand edits included.
  for (const char* key : {"current_state", "abilities", "personality", "secrets", "voice", "aliases", "role_type"}) {
    EXPECT_EQ(after[key], before[key]) << key;
  }

  // An old value that does not hold a column leaves that column alone.
  const Json q = stateProposal("再次受伤");
  ASSERT_EQ(accept(q)["accepted"], true);
  // The recorded old value is taken, one column removed, and stored again in place of the
  // original.
  Json old = stored(q)["applied_old_value"];
  old["entity"].erase("voice");
  call(*app, "set_proposal_applied", {{"id", q["id"]}, {"oldValue", old}});
  Json edited2 = character(zhang);
  edited2["voice"] = "新口癖";
  call(*app, "upsert_character", {{"item", edited2}});
  undo(q);
  // The voice column is missing from the old value, so the hand edit survives while the recorded
  // state is still restored.
  EXPECT_EQ(character(zhang)["voice"], "新口癖");
  EXPECT_EQ(character(zhang)["current_state"], before["current_state"]);

  // Without an old value nothing can be undone.
  const Json r = stateProposal("第三次");
  ASSERT_EQ(accept(r)["accepted"], true);
  call(*app, "set_proposal_applied", {{"id", r["id"]}, {"oldValue", nullptr}});
  // With the old value set to null, undo fails with exactly that message.
  EXPECT_EQ(callError(*app, "undo_proposal", {{"id", r["id"]}}), pipeline::kNoOldValue);
}

// A page that read the accepted record and saves on that revision after an
// undo would bring the undone text back: the undo raises the revision, so
// that save is refused as stale and the restored text stays.
TEST_F(ProposalsTest, UndoRaisesTheRevisionSoAPageOnTheAcceptedTextIsRefused) {
  // One row per target type: how to make an accepted proposal, how a page reads the record, the
  // page's save command and the field it edits.
  struct Case {
    const char* what;
    std::function<Json()> propose;
    std::function<Json()> read;      // the record as a page reads it
    const char* command;             // the page's save
    const char* field;               // the field the page changes
  };
  const std::vector<Case> cases = {
      {"character", [&] { return stateProposal(); }, [&] { return character(zhang); }, "upsert_character",
       "abilities"},
      {"world", [&] { return proposal("world", world, "青云宗", "被围", {{"state", "被魔道围困"}}, ch); },
       [&] { return worldEntry(); }, "upsert_world_setting", "current_state"},
      {"foreshadowing", [&] { return proposal("foreshadowing", "", "古镜", "揭开", {{"title", "古镜"}}, ch); },
       [&] { return foreshadowing("古镜"); }, "upsert_foreshadowing", "description"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json before = c.read();
    const Json p = c.propose();
    ASSERT_EQ(accept(p)["accepted"], true);
    const Json seen = c.read();  // the page reads the accepted record
    // Accepting must raise the revision above what the page saw before.
    EXPECT_GT(seen["revision"].get<int64_t>(), before["revision"].get<int64_t>());
    undo(p);
    const Json undone = c.read();
    // Undo raises it once more, past the revision the page saw on the accepted text.
    EXPECT_GT(undone["revision"].get<int64_t>(), seen["revision"].get<int64_t>());

    Json edit = seen;
    edit[c.field] = "页面上的修改";
    const std::string refusal =
        callError(*app, c.command, {{"item", edit}, {"baseRevision", seen["revision"]}});
    // The refusal must begin with the stale-write marker.
    EXPECT_EQ(refusal.rfind(kStaleWriteMarker, 0), 0u) << refusal;
    // The refused save leaves the undone record as it was.
    EXPECT_EQ(c.read(), undone);
  }
}

TEST_F(ProposalsTest, RejectMarksOnlyPendingProposals) {
  const Json p = stateProposal();
  call(*app, "reject_proposal", {{"id", p["id"]}});
  EXPECT_EQ(stored(p)["status"], "rejected");
  EXPECT_EQ(character(zhang)["abilities"], "炼气");
  // A rejected proposal counts as handled, so it cannot be accepted later.
  EXPECT_NE(callError(*app, "accept_proposal", {{"id", p["id"]}}).find("已处理"), std::string::npos);
}

// The queue lists what a proposal depends on above it, so accepting from
// the top works: a relationship to a new character made after the
// character's proposal came first (newest first) and could not be applied.
// Each proposal names the chapter it came from.
TEST_F(ProposalsTest, QueueListsDependantsAfterWhatTheyNeedAndNamesTheChapter) {
  const Json newcomer = proposal("new_character", "", "林月", "林月登场", {{"name", "林月"}}, ch);
  const Json state = stateProposal();
  const Json rel = proposal("relationship", "new:林月|" + zhang, "林月 ↔ 张三", "师徒",
                            {{"relation_update", {{"character_a_id", "new:林月"}, {"character_b_id", zhang},
                                                  {"relation_type", "师徒"}, {"status", ""}}}},
                            ch);
  // No source chapter is given here, so its chapter number is null in the queue.
  const Json loose = proposal("world", world, "青云宗", "被围", {{"state", "被围"}});
  // Later writes sort newest first within a type; make the order certain.
  ASSERT_TRUE(run(*app->db, "UPDATE update_proposals SET created_at = created_at + 1000 WHERE id = ?1",
                  {rel["id"].get<std::string>()})
                  .ok());
  const Json pending = call(*app, "proposal_queue", {{"projectId", projectId}})["pending"];
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_EQ(pending[0]["id"], newcomer["id"]);
  EXPECT_EQ(pending[1]["id"], state["id"]);
  EXPECT_EQ(pending[2]["id"], rel["id"]);
  EXPECT_EQ(pending[3]["id"], loose["id"]);
  EXPECT_EQ(pending[0]["source_chapter_seq"], 3);
  EXPECT_EQ(pending[0]["source_chapter_title"], "古镜");
  EXPECT_TRUE(pending[3]["source_chapter_seq"].is_null());
  // Accepting from the top applies each one.
  for (const auto& p : pending) EXPECT_EQ(accept(p)["accepted"], true) << p["target_label"];
}

// Proposals saved in one millisecond keep one order in the queue: the one
// saved later first, as "newest first" reads.
TEST_F(ProposalsTest, QueueOrdersProposalsOfOneMillisecondByWhenTheyWereSaved) {
  const Json first = proposal("world", world, "青云宗", "一", {{"state", "一"}});
  const Json second = proposal("world", world, "青云宗", "二", {{"state", "二"}});
  const Json third = proposal("world", world, "青云宗", "三", {{"state", "三"}});
  // Every proposal now has the same time, so only the save order can decide: newest saved first.
  ASSERT_TRUE(run(*app->db, "UPDATE update_proposals SET created_at = 5").ok());
  const Json pending = call(*app, "proposal_queue", {{"projectId", projectId}})["pending"];
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0]["id"], third["id"]);
  EXPECT_EQ(pending[1]["id"], second["id"]);
  EXPECT_EQ(pending[2]["id"], first["id"]);
}

// One expected change row: a label, the old value (null when there was none) and the new one.
Json row(const char* label, const Json& old, const char* now) {
  return Json{{"label", label}, {"old", old}, {"new", now}};
}

TEST_F(ProposalsTest, ChangeRowsBeforeAndAfterAcceptance) {
  const Json p = stateProposal();
  // Before accepting, the old values come from the character as it stands now; the added key has
  // no old value.
  EXPECT_EQ(rows(p), Json::array({row("能力/等级", "炼气", "筑基"), row("状态·伤势", "轻伤", "重伤"),
                                  row("状态·新键", nullptr, "x")}));
  accept(p);
  Json edited = character(zhang);
  edited["abilities"] = "金丹";
  call(*app, "upsert_character", {{"item", edited}});
  // After accepting, the old side is the recorded old value and the new side the current record,
  // so the hand-edited 金丹 shows in place of 筑基.
  EXPECT_EQ(rows(p), Json::array({row("能力/等级", "炼气", "金丹"), row("状态·伤势", "轻伤", "重伤"),
                                  row("状态·新键", nullptr, "x")}));

  const Json rel = proposal("relationship", "", "", "结识",
                            {{"relation_update", {{"character_a_id", "new:林月"}, {"character_b_id", li},
                                                  {"relation_type", "同门"}, {"status", ""}}}});
  // The new side's name is taken from its "new:" id to build the pair label, and the summary
  // becomes a row of its own.
  EXPECT_EQ(rows(rel), Json::array({row("人物", nullptr, "林月 ↔ 李四"), row("关系类型", nullptr, "同门"),
                                    row("变化说明", nullptr, "结识")}));

  const Json w = proposal("world", world, "青云宗", "被围", {{"state", "被围"}});
  EXPECT_EQ(rows(w), Json::array({row("当前状态", "安定", "被围")}));
  const Json pay = proposal("foreshadowing", "", "古镜", "揭开", {{"title", "古镜"}});
  EXPECT_EQ(rows(pay), Json::array({row("状态", "埋下", "已回收")}));
  accept(pay);
  // Before accepting, a payoff shows only its status change; after accepting, a content row
  // appears as well, its two sides the same text.
  EXPECT_EQ(rows(pay), Json::array({row("内容", "镜中有影", "镜中有影"), row("状态", "埋下", "已回收")}));

  const Json nc = proposal("new_character", "", "林月", "登场",
                           {{"name", "林月"}, {"role_type", "protagonist"}, {"goals", " "},
                            {"current_state", {{"身份", ""}}}});
  // The role is shown by its display label, the blank goals give no row, and an empty state value
  // shows as （空）.
  EXPECT_EQ(rows(nc), Json::array({row("角色定位", nullptr, "主要角色"), row("状态·身份", nullptr, "（空）")}));

  const Json queue = call(*app, "proposal_queue", {{"projectId", projectId}});
  // Three still wait (the relationship, the world change and the newcomer); the two accepted ones
  // can be undone, and each carries its change rows.
  EXPECT_EQ(queue["pending"].size(), 3u);
  ASSERT_EQ(queue["undoable"].size(), 2u);
  EXPECT_TRUE(queue["undoable"][0]["change_rows"].is_array());
}

}  // namespace
}  // namespace qn::test
