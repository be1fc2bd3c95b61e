#include "pipeline/bible_view.h"

#include "kernel/commands.h"

namespace qn::pipeline {

namespace {

const RowShape kCharacterShape{{"aliases", "current_state"}, {}};
const RowShape kWorldShape{{"tags", "related_ids"}, {}};
const RowShape kProposalShape{{"proposed_change", "applied_old_value"}, {}};

}  // namespace

Result<Json> BibleView::character(const std::string& id) const {
  return queryFirst(*app_.db, "SELECT * FROM characters WHERE id=?1 AND project_id=?2",
                    {id, projectId_}, kCharacterShape);
}

Result<Json> BibleView::characterNamed(const std::string& name) const {
  return queryFirst(*app_.db,
                    "SELECT * FROM characters WHERE project_id=?1 AND name=?2 ORDER BY id LIMIT 1",
                    {projectId_, name}, kCharacterShape);
}

Result<Json> BibleView::relationshipBetween(const std::string& a, const std::string& b) const {
  return queryFirst(*app_.db,
                    "SELECT * FROM character_relationships WHERE project_id=?1 AND "
                    "((character_a_id=?2 AND character_b_id=?3) OR (character_a_id=?3 AND character_b_id=?2)) "
                    "ORDER BY updated_at DESC, id LIMIT 1",
                    {projectId_, a, b});
}

Result<Json> BibleView::relationship(const std::string& id) const {
  return queryFirst(*app_.db, "SELECT * FROM character_relationships WHERE id=?1 AND project_id=?2",
                    {id, projectId_});
}

Result<Json> BibleView::world(const std::string& id) const {
  return queryFirst(*app_.db, "SELECT * FROM world_settings WHERE id=?1 AND project_id=?2",
                    {id, projectId_}, kWorldShape);
}

Result<Json> BibleView::foreshadowingTitled(const std::string& title) const {
  return queryFirst(*app_.db,
                    "SELECT * FROM foreshadowings WHERE project_id=?1 AND title=?2 "
                    "ORDER BY updated_at DESC, id LIMIT 1",
                    {projectId_, title});
}

Result<Json> BibleView::foreshadowing(const std::string& id) const {
  return queryFirst(*app_.db, "SELECT * FROM foreshadowings WHERE id=?1 AND project_id=?2",
                    {id, projectId_});
}

Result<Json> runRecordCommand(App& app, const std::string& name, const Json& args) {
  const CommandDef* def = commandRegistry().find(name);
  if (def == nullptr) return err("未知命令: " + name);
  return def->handler(app, args);
}

Result<Json> loadProposal(App& app, const std::string& id) {
  return queryFirst(*app.db, "SELECT * FROM update_proposals WHERE id=?1", {id}, kProposalShape);
}

}  // namespace qn::pipeline
