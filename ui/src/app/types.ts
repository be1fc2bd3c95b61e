// Record shapes the shell reads. Rows carry more columns than listed; views
// of later screens read them as they need.
import type { Row } from './normalize';

export interface Project extends Row {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
}

/** A chapter row without its text (`list_chapter_heads`). */
export interface ChapterHead extends Row {
  id: string;
  project_id: string;
  volume_id: string | null;
  seq_no: number;
  title: string;
  word_count: number;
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
