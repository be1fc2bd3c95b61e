#include "db/migrations.h"

#include "db/database.h"
#include "db/search_index.h"
#include "db/transaction.h"

namespace qn {

namespace {

const char* kMigration1 = R"SQL(PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  target_platform_notes TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS chapters (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  volume_id TEXT,
  seq_no INTEGER NOT NULL DEFAULT 1,
  title TEXT NOT NULL DEFAULT '',
  outline TEXT NOT NULL DEFAULT '',
  key_details TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL DEFAULT '',
  word_count INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'draft',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chapters_project ON chapters(project_id, seq_no);

CREATE TABLE IF NOT EXISTS summaries (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  level TEXT NOT NULL,
  scope_ref_ids TEXT NOT NULL DEFAULT '[]',
  content TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_summaries_project ON summaries(project_id, level);

CREATE TABLE IF NOT EXISTS world_settings (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  title TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '[]',
  related_ids TEXT NOT NULL DEFAULT '[]',
  is_manual INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS characters (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  aliases TEXT NOT NULL DEFAULT '[]',
  appearance TEXT,
  personality TEXT,
  abilities TEXT,
  goals TEXT,
  secrets TEXT,
  arc_notes TEXT,
  current_state TEXT NOT NULL DEFAULT '{}',
  first_appear_chapter_id TEXT,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS character_relationships (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  character_a_id TEXT NOT NULL,
  character_b_id TEXT NOT NULL,
  relation_type TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT '',
  history_notes TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS foreshadowings (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  planted_chapter_id TEXT,
  status TEXT NOT NULL DEFAULT 'planted',
  payoff_chapter_id TEXT,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS style_templates (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  style_card TEXT NOT NULL DEFAULT '{}',
  is_custom INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS update_proposals (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  target_type TEXT NOT NULL,
  target_id TEXT NOT NULL DEFAULT '',
  target_label TEXT NOT NULL DEFAULT '',
  change_summary TEXT NOT NULL DEFAULT '',
  proposed_change TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL DEFAULT 'pending',
  source_chapter_id TEXT,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS sensitive_words (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  word TEXT NOT NULL UNIQUE,
  category TEXT NOT NULL DEFAULT '通用',
  enabled INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value TEXT
);
)SQL";

const char* kMigration2 = R"SQL(-- v2: 移除历史版本预置的默认敏感词；词库从此完全由用户自行维护。
DELETE FROM sensitive_words;
)SQL";

const char* kMigration3 = R"SQL(-- v3: 人物增加主要/次要角色定位
ALTER TABLE characters ADD COLUMN role_type TEXT NOT NULL DEFAULT 'supporting';
)SQL";

const char* kMigration4 = R"SQL(-- v4: 卷（大纲架构：全书 → 卷 → 章节）
CREATE TABLE IF NOT EXISTS volumes (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  seq_no INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_volumes_project ON volumes(project_id, seq_no);
)SQL";

const char* kMigration5 = R"SQL(-- v5: 章节版本快照（用于历史查看与回滚）
CREATE TABLE IF NOT EXISTS chapter_snapshots (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  chapter_id TEXT NOT NULL REFERENCES chapters(id) ON DELETE CASCADE,
  label TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL,
  word_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_snapshots_chapter ON chapter_snapshots(chapter_id, created_at DESC);
)SQL";

const char* kMigration6 = R"SQL(-- v6: 作者手写大纲（全书级 + 卷级）
ALTER TABLE projects ADD COLUMN book_outline TEXT NOT NULL DEFAULT '';
ALTER TABLE volumes ADD COLUMN outline TEXT NOT NULL DEFAULT '';
)SQL";

const char* kMigration7 = R"SQL(-- v7: 风格全局化后 project_id 不再指向真实项目（存空串），移除外键约束（重建表）
CREATE TABLE style_templates_new (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  style_card TEXT NOT NULL DEFAULT '',
  is_custom INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL
);
INSERT INTO style_templates_new (id, project_id, name, style_card, is_custom, created_at)
SELECT id, project_id, name, style_card, is_custom, created_at FROM style_templates;
DROP TABLE style_templates;
ALTER TABLE style_templates_new RENAME TO style_templates;
)SQL";

const char* kMigration8 = R"SQL(-- v8: 世界观条目状态化 + 树状管理
ALTER TABLE world_settings ADD COLUMN current_state TEXT NOT NULL DEFAULT '';
ALTER TABLE world_settings ADD COLUMN parent_id TEXT;
)SQL";

const char* kMigration9 = R"SQL(-- v9: 人物增加身份背景（出身、所属势力/家族、当前社会位置）
ALTER TABLE characters ADD COLUMN background TEXT;
)SQL";

const char* kMigration10 = R"SQL(-- v10: 人物关系图谱的节点位置持久化（拖动后保存，重进保持布局）
CREATE TABLE IF NOT EXISTS graph_positions (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  node_id TEXT NOT NULL,
  x REAL NOT NULL,
  y REAL NOT NULL,
  PRIMARY KEY (project_id, node_id)
);
)SQL";

const char* kMigration11 = R"SQL(-- v11: 提案应用时记录旧值（用于提案队列一键撤销）
ALTER TABLE update_proposals ADD COLUMN applied_old_value TEXT;
)SQL";

const char* kMigration12 = R"SQL(-- v12: 风格模板升级为"范文片段 few-shot + 少量硬约束"两层机制
-- excerpts: JSON 数组，每项 {"text": 范文片段, "scene": "对话"|"动作"|"心理"|"环境", "note": 可选说明}
-- hard_rules: JSON 数组，最多 5 条字符串，只保留模型能稳定执行的硬约束
-- 旧模板的 style_card 保留不动，供旧数据继续使用
ALTER TABLE style_templates ADD COLUMN excerpts TEXT NOT NULL DEFAULT '[]';
ALTER TABLE style_templates ADD COLUMN hard_rules TEXT NOT NULL DEFAULT '[]';
)SQL";

const char* kMigration13 = R"SQL(-- 人物语言指纹（口头禅 / 语气特征）：注入生成与一致性复核 prompt，保持对话声音统一
ALTER TABLE characters ADD COLUMN voice TEXT;
)SQL";

const char* kMigration14 = R"SQL(-- v14: 自动保存记录的修订号：页面写入时带上所依据的修订号，过期的写入被拒绝，不覆盖写入方未见过的文字
ALTER TABLE projects ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE volumes ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE chapters ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE summaries ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE characters ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE world_settings ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE foreshadowings ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;
)SQL";

// The book search index and the day's writing baseline, kept by triggers on
// chapters so that every write path (commands, imports, model jobs, cascades
// of a deleted book) records its change in its own transaction.
//
// chapter_search_rows gives each chapter a fixed integer key;
// chapter_text_index (db/search_index.h) holds the character pairs of each
// chapter's text under that key; chapter_search_stale lists the keys whose
// index entry is out of date, with the text the index holds for each (NULL:
// none). The triggers only fill chapter_search_stale (the first change since
// the entry was last brought up to date keeps the indexed text, later ones
// leave it); the program re-indexes from there. Existing chapters start out of
// date.
//
// chapter_day_words keeps, per chapter and local calendar day, the chapter's
// word_count before its first text change of that day; today's words are the
// growth of each chapter over its baseline. A chapter's older days are dropped
// when its first change of a new day is recorded (not at every change: an
// autosave costs one lookup).
const char* kMigration15 = R"SQL(-- v15: 全书搜索索引（相邻两字切分，延后重建）与每日写作字数基线
CREATE TABLE IF NOT EXISTS chapter_search_rows (
  rowid INTEGER PRIMARY KEY,
  chapter_id TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS chapter_search_stale (
  rowid INTEGER PRIMARY KEY,
  indexed TEXT
);
CREATE VIRTUAL TABLE IF NOT EXISTS chapter_text_index USING fts5(
  content, content='', detail=none, tokenize='qn_bigram'
);
INSERT INTO chapter_search_rows (chapter_id) SELECT id FROM chapters ORDER BY rowid;
INSERT INTO chapter_search_stale (rowid, indexed) SELECT rowid, NULL FROM chapter_search_rows;

CREATE TRIGGER IF NOT EXISTS chapters_search_ai AFTER INSERT ON chapters BEGIN
  INSERT INTO chapter_search_rows (chapter_id) VALUES (new.id);
  INSERT OR IGNORE INTO chapter_search_stale (rowid, indexed)
    SELECT rowid, NULL FROM chapter_search_rows WHERE chapter_id = new.id;
END;
CREATE TRIGGER IF NOT EXISTS chapters_search_ad AFTER DELETE ON chapters BEGIN
  INSERT OR IGNORE INTO chapter_search_stale (rowid, indexed)
    SELECT rowid, old.content FROM chapter_search_rows WHERE chapter_id = old.id;
  DELETE FROM chapter_search_rows WHERE chapter_id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS chapters_search_au AFTER UPDATE OF content ON chapters
WHEN old.content IS NOT new.content BEGIN
  INSERT OR IGNORE INTO chapter_search_stale (rowid, indexed)
    SELECT rowid, old.content FROM chapter_search_rows WHERE chapter_id = new.id;
END;
CREATE TRIGGER IF NOT EXISTS chapters_search_id AFTER UPDATE OF id ON chapters
WHEN old.id IS NOT new.id BEGIN
  UPDATE chapter_search_rows SET chapter_id = new.id WHERE chapter_id = old.id;
END;

CREATE TABLE IF NOT EXISTS chapter_day_words (
  chapter_id TEXT NOT NULL REFERENCES chapters(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  base_words INTEGER NOT NULL,
  PRIMARY KEY (chapter_id, day)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS chapters_day_words_au AFTER UPDATE OF content ON chapters
WHEN old.content IS NOT new.content BEGIN
  INSERT OR IGNORE INTO chapter_day_words (chapter_id, day, base_words)
    VALUES (new.id, date('now', 'localtime'), old.word_count);
END;
CREATE TRIGGER IF NOT EXISTS chapter_day_words_ai AFTER INSERT ON chapter_day_words BEGIN
  DELETE FROM chapter_day_words WHERE chapter_id = new.chapter_id AND day <> new.day;
END;

CREATE TABLE IF NOT EXISTS book_replace_undo (
  project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
  query TEXT NOT NULL,
  replacement TEXT NOT NULL,
  chapters TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);
)SQL";


// chapter_words keeps the chapter list's "N 字" count of each chapter
// (pipeline::countWords, which needs the text) across starts, so opening a
// long book does not read every chapter's text again. A row stands while
// the chapter's text is unchanged: any write of the text (by whatever
// command) drops it in the same statement, and the next list load counts
// that chapter again and keeps the count. The table starts empty; an
// existing book is counted at its first list load after the upgrade.
const char* kMigration16 = R"SQL(-- v16: 章节列表字数的持久缓存（正文改动即失效，读取时补算）
CREATE TABLE IF NOT EXISTS chapter_words (
  chapter_id TEXT PRIMARY KEY REFERENCES chapters(id) ON DELETE CASCADE ON UPDATE CASCADE,
  words INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS chapters_words_au AFTER UPDATE OF content ON chapters
WHEN old.content IS NOT new.content BEGIN
  DELETE FROM chapter_words WHERE chapter_id = new.id;
END;
)SQL";

// passages holds every retrieval passage of a chapter (its place among the
// chapter's passages, where it starts and ends in the body as UTF-16 units,
// and its text), whether or not an embedding model ever saw it; the vector
// index keeps its own rows beside it. passage_text_index is an FTS5 index
// over their text on the book search's pair tokenizer (detail=none: which
// passages hold a pair, enough for BM25's weights and half the size of
// positions), kept by triggers; passage_text_vocab answers how many passages
// hold a pair. Passages the vector index stored before this version are
// copied and indexed here once, with no model call (chunk_meta is created
// empty first where no index ever existed).
const char* kMigration17 = R"SQL(-- v17: 检索段落（无向量模型也保存）与其关键词索引（相邻两字切分，BM25 排序）
CREATE TABLE IF NOT EXISTS chunk_meta (rowid_key INTEGER PRIMARY KEY, project_id TEXT NOT NULL, ref_type TEXT NOT NULL, ref_id TEXT NOT NULL, text TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS passages (
  id INTEGER PRIMARY KEY,
  project_id TEXT NOT NULL,
  ref_type TEXT NOT NULL,
  ref_id TEXT NOT NULL,
  place INTEGER NOT NULL,
  text_from INTEGER NOT NULL DEFAULT 0,
  text_to INTEGER NOT NULL DEFAULT 0,
  text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_passages_owner ON passages(project_id, ref_type, ref_id, place);
CREATE VIRTUAL TABLE IF NOT EXISTS passage_text_index USING fts5(
  text, content='passages', content_rowid='id', detail=none, tokenize='qn_bigram'
);
CREATE VIRTUAL TABLE IF NOT EXISTS passage_text_vocab USING fts5vocab(passage_text_index, 'row');
CREATE TRIGGER IF NOT EXISTS passages_ai AFTER INSERT ON passages BEGIN
  INSERT INTO passage_text_index (rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS passages_ad AFTER DELETE ON passages BEGIN
  INSERT INTO passage_text_index (passage_text_index, rowid, text) VALUES ('delete', old.id, old.text);
END;
INSERT INTO passages (project_id, ref_type, ref_id, place, text)
  SELECT project_id, ref_type, ref_id,
         row_number() OVER (PARTITION BY project_id, ref_type, ref_id ORDER BY rowid_key) - 1, text
  FROM chunk_meta ORDER BY project_id, ref_type, ref_id, rowid_key;
)SQL";

// usage holds one row per model request (chat stream or embeddings), written
// by the model client where the request ends: tokens as the service reported
// them, or by the text measures with `estimated` = 1. `day` is the local
// calendar day of `at`, so a day's total needs no time-zone arithmetic.
// usage_days sums the rows per day, book, task kind and model, kept by a
// trigger in the same statement: the statistics and the daily limit read a
// few hundred rows instead of a year of requests. Rows outlive a deleted
// book (what was spent stays spent).
//
// book_day_words keeps the words written per book and local day once the day
// is over: when a chapter's first change of a new day records its baseline,
// the growth over the previous day's baseline (never below zero) is added to
// that day before the old baseline is dropped. A day whose baseline is still
// standing is read from chapter_day_words (the chapter has not changed
// since, so its count now is its count at the end of that day). Imports
// insert chapters and so record nothing. The day comes from qn_local_day(),
// the core's own clock (db/database.cpp).
const char* kMigration18 = R"SQL(-- v18: 模型用量（每次请求一行，按日汇总）与每日写作字数历史
CREATE TABLE IF NOT EXISTS usage (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  day TEXT NOT NULL,
  provider_label TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT '',
  api TEXT NOT NULL,
  kind TEXT NOT NULL,
  project_id TEXT NOT NULL DEFAULT '',
  chapter_id TEXT NOT NULL DEFAULT '',
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  estimated INTEGER NOT NULL DEFAULT 0,
  duration_ms INTEGER NOT NULL,
  outcome TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_usage_run ON usage(project_id, kind, at);
CREATE TABLE IF NOT EXISTS usage_days (
  day TEXT NOT NULL,
  project_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  model TEXT NOT NULL,
  requests INTEGER NOT NULL,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  estimated_requests INTEGER NOT NULL,
  PRIMARY KEY (day, project_id, kind, model)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS usage_days_ai AFTER INSERT ON usage BEGIN
  INSERT INTO usage_days (day, project_id, kind, model, requests, input_tokens, output_tokens,
                          estimated_requests)
    VALUES (new.day, new.project_id, new.kind, new.model, 1, new.input_tokens, new.output_tokens,
            new.estimated)
  ON CONFLICT (day, project_id, kind, model) DO UPDATE SET
    requests = requests + 1,
    input_tokens = input_tokens + excluded.input_tokens,
    output_tokens = output_tokens + excluded.output_tokens,
    estimated_requests = estimated_requests + excluded.estimated_requests;
END;

CREATE TABLE IF NOT EXISTS book_day_words (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  words INTEGER NOT NULL,
  PRIMARY KEY (project_id, day)
) WITHOUT ROWID;
DROP TRIGGER IF EXISTS chapters_day_words_au;
CREATE TRIGGER chapters_day_words_au AFTER UPDATE OF content ON chapters
WHEN old.content IS NOT new.content BEGIN
  INSERT OR IGNORE INTO chapter_day_words (chapter_id, day, base_words)
    VALUES (new.id, qn_local_day(), old.word_count);
END;
DROP TRIGGER IF EXISTS chapter_day_words_ai;
CREATE TRIGGER chapter_day_words_ai AFTER INSERT ON chapter_day_words BEGIN
  INSERT INTO book_day_words (project_id, day, words)
    SELECT c.project_id, d.day, new.base_words - d.base_words
    FROM chapter_day_words d JOIN chapters c ON c.id = d.chapter_id
    WHERE d.chapter_id = new.chapter_id AND d.day <> new.day AND new.base_words > d.base_words
  ON CONFLICT (project_id, day) DO UPDATE SET words = words + excluded.words;
  DELETE FROM chapter_day_words WHERE chapter_id = new.chapter_id AND day <> new.day;
END;
)SQL";

// The writing-day baselines count by the "N 字" rule of the chapter list and
// the editor (qn_count_words, db/database.cpp) instead of word_count's
// non-blank characters, so today's words and the chapters' counts agree.
// Baselines standing at the upgrade are moved by the difference of the two
// counts of the chapter's text now (close: the text changed little since);
// closed days keep what they recorded. The baseline is written only at a
// chapter's first change of a day: later autosaves cost one lookup, no count.
const char* kMigration19 = R"SQL(-- v19: 每日写作字数与章节字数同一计法
UPDATE chapter_day_words SET base_words = MAX(0, base_words + COALESCE(
  (SELECT qn_count_words(c.content) - c.word_count FROM chapters c WHERE c.id = chapter_day_words.chapter_id), 0));
DROP TRIGGER IF EXISTS chapters_day_words_au;
CREATE TRIGGER chapters_day_words_au AFTER UPDATE OF content ON chapters
WHEN old.content IS NOT new.content BEGIN
  INSERT INTO chapter_day_words (chapter_id, day, base_words)
    SELECT new.id, qn_local_day(), qn_count_words(old.content)
    WHERE NOT EXISTS (SELECT 1 FROM chapter_day_words WHERE chapter_id = new.id AND day = qn_local_day());
END;
)SQL";


// The passage index is written after finalising returns instead of inside
// it: a passage stored goes into passages_unindexed (the trigger no longer
// tokenizes), and indexQueuedPassages moves queued passages into the index
// a slice at a time, in the background and before every search (which so
// still finds a chapter finalised a moment ago). Since the index now lags
// the passages on purpose, it keeps no link to their table (contentless):
// an index over external content would take the passages waiting in the
// queue for missing entries. A passage deleted while queued only leaves the
// queue; one already indexed is taken out of the index with its text, as
// before. The index's pairs are word pairs only ('qn_bigram words'): a
// search never asks for a pair with a space or a punctuation mark in it,
// and those are a fifth of a passage's pairs. The old index is dropped and
// every passage queued, so the new one is built from the stored passages,
// without any model, by the first drain.
const char* kMigration20 = R"SQL(-- v20: 检索段落的关键词索引改为定稿后排队写入（只收字词相邻两字）
DROP TRIGGER IF EXISTS passages_ai;
DROP TRIGGER IF EXISTS passages_ad;
DROP TABLE IF EXISTS passage_text_vocab;
DROP TABLE IF EXISTS passage_text_index;
CREATE VIRTUAL TABLE passage_text_index USING fts5(
  text, content='', detail=none, tokenize='qn_bigram words'
);
CREATE VIRTUAL TABLE passage_text_vocab USING fts5vocab(passage_text_index, 'row');
CREATE TABLE IF NOT EXISTS passages_unindexed (id INTEGER PRIMARY KEY);
INSERT OR IGNORE INTO passages_unindexed (id) SELECT id FROM passages;
CREATE TRIGGER passages_ai AFTER INSERT ON passages BEGIN
  INSERT OR IGNORE INTO passages_unindexed (id) VALUES (new.id);
END;
CREATE TRIGGER passages_ad AFTER DELETE ON passages BEGIN
  INSERT INTO passage_text_index (passage_text_index, rowid, text)
    SELECT 'delete', old.id, old.text WHERE NOT EXISTS (SELECT 1 FROM passages_unindexed WHERE id = old.id);
  DELETE FROM passages_unindexed WHERE id = old.id;
END;
)SQL";

}  // namespace

const std::vector<Migration>& schemaMigrations() {
  static const std::vector<Migration> list = {
      {1, kMigration1},   {2, kMigration2},   {3, kMigration3},   {4, kMigration4},
      {5, kMigration5},   {6, kMigration6},   {7, kMigration7},   {8, kMigration8},
      {9, kMigration9},   {10, kMigration10}, {11, kMigration11}, {12, kMigration12},
      {13, kMigration13}, {14, kMigration14}, {15, kMigration15}, {16, kMigration16},
      {17, kMigration17}, {18, kMigration18}, {19, kMigration19}, {20, kMigration20},
  };
  return list;
}

Status runMigrations(Database& db, const std::vector<Migration>& migrations) {
  QN_TRY(db.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);"));
  QN_ASSIGN_OR_RETURN(Param current,
                      queryScalar(db, "SELECT COALESCE(MAX(version), 0) FROM schema_version"));
  int64_t version = 0;
  if (const auto* v = std::get_if<int64_t>(&current)) version = *v;
  for (const auto& m : migrations) {
    if (m.version <= version) continue;
    Transaction tx(db, Transaction::Mode::Immediate);
    QN_TRY(tx.begin());
    QN_TRY(db.exec(m.sql));
    QN_TRY(run(db, "INSERT INTO schema_version (version) VALUES (?1)",
               {static_cast<int64_t>(m.version)}));
    QN_TRY(tx.commit());
  }
  return okStatus();
}

namespace {

// Indexes that serve this program's reads without being part of the file
// format. They are added only to files at the schema version this program
// knows, so a newer file still opens unchanged.
//
// idx_chapter_list covers the chapter list (heads without the outline
// fields, which the outline page reads apart): reading the columns stored
// after `content` would otherwise walk every chapter's overflow pages.
// idx_chapter_heads, its predecessor, also held both outline fields and made
// every list load read them; it is dropped.
// idx_proposals_status and idx_proposals_undo keep recording an acceptance
// (which keeps only the 30 newest undo values) independent of how many
// proposals were ever accepted: the newest accepted ones and the few rows
// still holding an undo value are found without a table scan.
const char* kAuxiliaryIndexes =
    "DROP INDEX IF EXISTS idx_chapter_heads;"
    "CREATE INDEX IF NOT EXISTS idx_chapter_list ON chapters(project_id, seq_no, id, volume_id, "
    "title, word_count, status, created_at, updated_at);"
    "CREATE INDEX IF NOT EXISTS idx_proposals_status ON update_proposals(status, created_at);"
    "CREATE INDEX IF NOT EXISTS idx_proposals_undo ON update_proposals(status, created_at) "
    "WHERE applied_old_value IS NOT NULL;";

}  // namespace

Status prepareConnection(Database& db) {
  // Both pragmas must run outside any transaction: inside one, foreign_keys
  // is silently ignored and the journal-mode change fails.
  QN_TRY(db.exec("PRAGMA journal_mode = WAL;"));
  QN_TRY(db.exec("PRAGMA foreign_keys = ON;"));
  // In WAL mode, NORMAL syncs at checkpoints instead of at every commit: a
  // committed write survives any crash of the program (it is in the log the
  // moment the command returns); only a power cut can take back the last
  // commits before a checkpoint, never corrupting the file.
  QN_TRY(db.exec("PRAGMA synchronous = NORMAL;"));
  QN_TRY(runMigrations(db));
  QN_ASSIGN_OR_RETURN(Param v, queryScalar(db, "SELECT COALESCE(MAX(version), 0) FROM schema_version"));
  const auto* version = std::get_if<int64_t>(&v);
  if (version != nullptr && *version == schemaMigrations().back().version) {
    QN_TRY(db.exec(kAuxiliaryIndexes));
    QN_TRY(checkSearchIndex(db));
  }
  return okStatus();
}

}  // namespace qn
