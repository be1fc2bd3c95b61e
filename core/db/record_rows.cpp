/*
 * Defines the column list of each table and a reader that fills the matching record from one
 * result row. Each read creates a Cols cursor on the current row and takes one column per call, so
 * the order of assignments must match the order of names in the list the SELECT used.
 * kVolumeColumns puts seq_no fourth, and read(Volume) takes it as the fourth value. The lists are
 * joined into queries elsewhere, such as in proposal_store.cpp.
 */
#include "db/record_rows.h"

#include <string_view>

#include "common/utf8.h"
#include "db/columns.h"

namespace qn::rows {

// Changing a list means changing its reader in the same order; the SELECTs built from it pick the
// change up.
const char* const kProjectColumns =
    "id, title, target_platform_notes, created_at, updated_at, book_outline, revision";
const char* const kVolumeColumns =
    "id, project_id, title, seq_no, created_at, updated_at, outline, revision";
const char* const kChapterColumns =
    "id, project_id, volume_id, seq_no, title, outline, key_details, content, word_count, status, "
    "created_at, updated_at, revision";
const char* const kSnapshotColumns =
    "id, project_id, chapter_id, label, content, word_count, created_at";
const char* const kCharacterColumns =
    "id, project_id, name, aliases, appearance, personality, abilities, goals, secrets, arc_notes, "
    "current_state, first_appear_chapter_id, updated_at, role_type, background, voice, revision";
const char* const kRelationshipColumns =
    "id, project_id, character_a_id, character_b_id, relation_type, status, history_notes, "
    "updated_at";
const char* const kWorldColumns =
    "id, project_id, category, title, content, tags, related_ids, is_manual, updated_at, "
    "current_state, parent_id, revision";
const char* const kForeshadowingColumns =
    "id, project_id, title, description, planted_chapter_id, status, payoff_chapter_id, "
    "updated_at, revision";
const char* const kSummaryColumns =
    "id, project_id, level, scope_ref_ids, content, updated_at, revision";
// The queue query in proposal_store.cpp spells these eleven columns out by hand ahead of its
// chapter columns, so it has to follow any change here.
const char* const kProposalColumns =
    "id, project_id, target_type, target_id, target_label, change_summary, proposed_change, "
    "status, source_chapter_id, created_at, applied_old_value";
const char* const kStyleColumns =
    "id, project_id, name, style_card, is_custom, created_at, excerpts, hard_rules";
// Sensitive words carry no project_id and use an integer id.
const char* const kWordColumns = "id, word, category, enabled";
const char* const kGraphPositionColumns = "node_id, x, y";

void read(sqlite3_stmt* st, Project& o) {
  Cols c(st);
  o.id = c.text();
  o.title = c.text();
  o.targetPlatformNotes = c.optText();
  o.createdAt = c.integer();
  o.updatedAt = c.integer();
  o.bookOutline = c.text();
  o.revision = c.integer();
}

void read(sqlite3_stmt* st, Volume& o) {
  Cols c(st);
  o.id = c.text();
  o.projectId = c.text();
  o.title = c.text();
  o.seqNo = c.integer();
  o.createdAt = c.integer();
  o.updatedAt = c.integer();
  o.outline = c.text();
  o.revision = c.integer();
}

void read(sqlite3_stmt* st, Chapter& o) {
  Cols c(st);
  o.id = c.text();
  o.projectId = c.text();
  o.volumeId = c.optText();
  o.seqNo = c.integer();
  o.title = c.text();
  o.outline = c.text();
  o.keyDetails = c.text();
  o.content = c.text();
  o.wordCount = c.integer();
  o.status = c.text();
  o.createdAt = c.integer();
  o.updatedAt = c.integer();
  o.revision = c.integer();
}

void read(sqlite3_stmt* st, Snapshot& o) {
  Cols c(st);
  o.id = c.text();
  o.projectId = c.text();
  o.chapterId = c.text();
  o.label = c.text();
  o.content = c.text();
  o.wordCount = c.integer();
  o.createdAt = c.integer();
}

void read(sqlite3_stmt* st, Character& o) {
  Cols c(st);
  o.id = c.text();
  o.projectId = c.text();
  o.name = c.text();
  // aliases and current_state are stored as JSON text and parsed by c.json().
  o.aliases = c.json();
  o.appearance = c.optText();
  o.personality = c.optText();
  o.abilities = c.optText();
  o.goals = c.optText();
  o.secrets = c.optText();
  o.arcNotes = c.optText();
  o.currentState = c.json();
  o.firstAppearChapterId = c.optText();
  o.updatedAt = c.integer();
  o.roleType = c.text();
  o.background = c.optText();
  o.voice = c.optText();
  o.revision = c.integer();
}

void read(sqlite3_stmt* st, Relationship& o) {
  Cols c(st);
  o.id = c.text();
  o.projectId = c.text();
  o.characterAId = c.text();
  o.characterBId = c.text();
  o.relationType = c.text();
  o.status = c.text();
  o.historyNotes = c.text();
  o.updatedAt = c.integer();
}

void read(sqlite3_stmt* st, WorldEntry& o) {
  Cols c(st);
  o.id = c.text();
  o.projectId = c.text();
  o.category = c.text();
  o.title = c.text();
  o.content = c.text();
  o.tags = c.json();
  o.relatedIds = c.json();
  // Read with the integer reader, unlike the flag() columns of style templates and sensitive
  // words.
  o.isManual = c.integer();
  o.updatedAt = c.integer();
  o.currentState = c.text();
  o.parentId = c.optText();
  o.revision = c.integer();
}

void read(sqlite3_stmt* st, Foreshadowing& o) {
  Cols c(st);
  o.id = c.text();
  o.projectId = c.text();
  o.title = c.text();
  o.description = c.text();
  o.plantedChapterId = c.optText();
  o.status = c.text();
  o.payoffChapterId = c.optText();
  o.updatedAt = c.integer();
  o.revision = c.integer();
}

void read(sqlite3_stmt* st, Summary& o) {
  Cols c(st);
  o.id = c.text();
  o.projectId = c.text();
  o.level = c.text();
  o.scopeRefIds = c.json();
  o.content = c.text();
  o.updatedAt = c.integer();
  o.revision = c.integer();
}

void read(sqlite3_stmt* st, Proposal& o) {
  Cols c(st);
  o.id = c.text();
  o.projectId = c.text();
  o.targetType = c.text();
  o.targetId = c.text();
  o.targetLabel = c.text();
  o.changeSummary = c.text();
  o.proposedChange = c.json();
  o.status = c.text();
  o.sourceChapterId = c.optText();
  o.createdAt = c.integer();
  // Read like proposed_change; the column is NULL when never applied or after the trim in
  // setProposalApplied.
  o.appliedOldValue = c.json();
}

void read(sqlite3_stmt* st, StyleTemplate& o) {
  Cols c(st);
  o.id = c.text();
  o.projectId = c.text();
  o.name = c.text();
  o.styleCard = c.text();
  // flag() serves is_custom and enabled, which toJson writes as booleans.
  o.isCustom = c.flag();
  o.createdAt = c.integer();
  o.excerpts = c.json();
  o.hardRules = c.json();
}

void read(sqlite3_stmt* st, SensitiveWord& o) {
  Cols c(st);
  o.id = c.integer();
  o.word = c.text();
  o.category = c.text();
  o.enabled = c.flag();
}

void read(sqlite3_stmt* st, GraphPosition& o) {
  Cols c(st);
  o.nodeId = c.text();
  // The only REAL columns read in this file; toJson turns non-finite values into null.
  o.x = c.real();
  o.y = c.real();
}

}  // namespace qn::rows
