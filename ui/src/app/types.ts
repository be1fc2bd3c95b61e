// Record shapes the shell reads. Rows carry more columns than listed; views
// of later screens read them as they need.
import type { Row } from './normalize';

export interface Project extends Row {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
}

/**
 * A chapter row without its text or outline fields (`list_chapter_heads`).
 * `words` is the "N 字" count of the text (countWords, counted by the
 * core); `word_count` the stored non-blank count.
 */
export interface ChapterHead extends Row {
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
