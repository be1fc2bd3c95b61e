// The records of a book as the core answers them. A row carries the columns
// named here and may carry more (the core adds derived fields, such as
// `revision` or a chapter head's `words`); a view reads any further field
// through the open `Row` index. JSON-in-text columns (aliases, tags, …) may
// arrive as text or as a list; app/normalize turns them into lists.

export type Row = Record<string, unknown>;

/** Every stored record carries the revision it was read at (for conflict checks). */
interface Stored extends Row {
  revision?: number;
}

export interface Project extends Stored {
  id: string;
  title: string;
  book_outline?: string;
  created_at: number;
  updated_at: number;
}

export interface Volume extends Stored {
  id: string;
  project_id: string;
  title: string;
  seq_no: number;
  outline?: string;
}

/**
 * A chapter row without its text or outline fields (`list_chapter_heads`).
 * `words` is the "N 字" count of the text (countWords, counted by the
 * core); `word_count` the stored non-blank count.
 */
export interface ChapterHead extends Stored {
  id: string;
  project_id: string;
  volume_id: string | null;
  seq_no: number;
  title: string;
  word_count: number;
  words: number;
  status: string;
  updated_at: number;
}

/** A whole chapter (`get_chapter`, and the row a chapter write answers). */
export interface Chapter extends Stored {
  id: string;
  project_id: string;
  volume_id: string | null;
  seq_no: number;
  title: string;
  outline: string;
  key_details: string;
  content: string;
  word_count: number;
  status: string;
  updated_at: number;
}

/** The fields of a chapter write: the chapter's id and the columns it changes. */
export interface ChapterPatch {
  id?: string;
  title?: string;
  outline?: string;
  key_details?: string;
  content?: string;
  status?: string;
  volume_id?: string | null;
  seq_no?: number;
}

export interface Snapshot {
  id: string;
  chapter_id: string;
  label: string;
  content: string;
  created_at: number;
}

export interface Summary extends Stored {
  id: string;
  project_id: string;
  level: string;
  content: string;
}

/** A character; `aliases` and `current_state` are lists/objects once normalised (app/normalize). */
export interface Character extends Stored {
  id: string;
  project_id: string;
  name: string;
  role_type?: string;
  aliases?: unknown;
  current_state?: unknown;
}

export interface Relationship extends Stored {
  id: string;
  project_id: string;
  character_a_id: string;
  character_b_id: string;
  relation_type: string;
  status: string;
  history_notes: string;
}

export interface WorldSetting extends Stored {
  id: string;
  project_id: string;
  category: string;
  title: string;
  content: string;
  parent_id?: string | null;
  tags?: unknown;
  related_ids?: unknown;
}

export interface Foreshadowing extends Stored {
  id: string;
  project_id: string;
  title: string;
  description: string;
  status: string;
  planted_chapter_id?: string | null;
  payoff_chapter_id?: string | null;
}

export interface Provider extends Row {
  id: string;
  kind: string;
  label: string;
  base_url: string;
  chat_model: string;
  embed_model?: string;
  max_context_tokens: number;
}

export interface StyleTemplate extends Row {
  id: string;
  name: string;
}

export interface GraphPosition {
  node_id: string;
  x: number;
  y: number;
}
