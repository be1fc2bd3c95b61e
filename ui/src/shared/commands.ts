// The core's commands as this page calls them: for each name, the argument
// object it sends and the value the core answers. `invoke` (bridge.ts) is
// typed by this map, so a misspelt name or a wrong argument shape fails the
// type check; `commandNames` lists the same names at run time, and a test
// compares them with the list the core itself prints
// (`quillnest call list_commands`), so a command renamed in the core fails
// there instead of in the author's hands.
//
// Answer shapes that belong to one screen are declared beside that screen's
// api module and only referred to here (type imports: nothing is loaded).
import type { Chapter, ChapterHead, ChapterPatch, Character, Foreshadowing, Relationship, WorldSetting, GraphPosition, Project, Row, Snapshot, StyleTemplate, Summary, Volume } from './records';
import type {
  BibleHit,
  BookSearchResult,
  CommitResult,
  GenerationView,
  MemoryEstimate,
  MemoryRun,
  ModelPrices,
  Preview,
  Proposal,
  ReplaceDone,
  ReplacePreview,
  RewriteView,
  SplitLine,
  StyleDraft,
  TaskState,
  UsageLimits,
  UsageSummary,
  WordRow,
  WritingStats,
} from './answers';

type Cmd<A, R> = { args: A; result: R };
type None = Record<string, never>;
type ById = { id: string };
type ByProject = { projectId: string };
/** A write on the revision the page last saw (left out: write unconditionally). */
type AtRevision = { baseRevision?: number };
type Ok = null;

/** The answer of a chapter write that moves text: the row, its text, and what to tell the author. */
interface ChapterWrite {
  chapter: Chapter;
  content: string;
}

export interface ExportArgs {
  projectId: string;
  format: 'txt' | 'docx' | 'epub';
  finalOnly?: boolean;
  volumeId?: string;
  fromSeq?: number;
  toSeq?: number;
  headingMode?: 'title';
  author?: string;
}

export interface ModelCache {
  models?: unknown;
  [k: string]: unknown;
}

export interface Commands {
  // Application and session
  app_info: Cmd<None, Row>;
  claim_session: Cmd<{ sessionId: string }, unknown>;
  take_startup_notices: Cmd<None, unknown>;
  invoke_batch: Cmd<{ calls: { command: string; args: object }[] }, BatchAnswer[]>;
  backup_database: Cmd<{ atStart?: boolean }, string>;
  kv_get: Cmd<{ key: string }, string | null>;
  kv_set: Cmd<{ key: string; value: string }, Ok>;
  open_url: Cmd<{ url: string }, Ok>;
  open_text_file: Cmd<None, { fileName: string; base64: string } | null>;
  restart_app: Cmd<None, Ok>;
  check_update: Cmd<None, unknown>;
  start_update_download: Cmd<None, TaskState>;
  cancel_task: Cmd<{ kind: string }, Ok>;

  // The native window
  window_start_drag: Cmd<None, Ok>;
  window_minimize: Cmd<None, Ok>;
  window_toggle_maximize: Cmd<None, Ok>;
  window_is_maximized: Cmd<None, boolean>;
  window_close: Cmd<None, Ok>;
  window_notify: Cmd<{ title: string; body: string }, Ok>;

  // Projects, volumes, chapters, snapshots
  list_projects: Cmd<None, Project[]>;
  create_project: Cmd<{ title: string }, Project>;
  update_project: Cmd<{ project: Row } & AtRevision, Project>;
  delete_project: Cmd<ById, Ok>;
  create_sample_project: Cmd<None, { id?: string } | string>;
  list_volumes: Cmd<ByProject, Volume[]>;
  create_volume: Cmd<ByProject & { title: string; seqNo: number; outline?: string | null }, Volume>;
  update_volume: Cmd<{ item: Row } & AtRevision, Volume>;
  delete_volume: Cmd<ById, Ok>;
  list_chapter_heads: Cmd<ByProject, ChapterHead[]>;
  list_chapter_outlines: Cmd<ByProject & { chapterIds: string[] }, { id: string; outline: unknown }[]>;
  get_chapter: Cmd<ById, Chapter | null>;
  create_chapter: Cmd<ByProject & { title: string; seqNo: number; volumeId?: string | null }, Chapter>;
  /** The default title and place of a chapter added at the end of the book ("" where titles carry no number). */
  next_chapter_title: Cmd<ByProject & { volumeId?: string | null }, { title: string; seqNo: number }>;
  update_chapter: Cmd<{ chapter: ChapterPatch } & AtRevision, Chapter>;
  delete_chapter: Cmd<ById, Ok>;
  book_totals: Cmd<ByProject, { today?: { words?: number } }>;
  writing_stats: Cmd<{ projectId?: string; days?: number }, WritingStats>;
  set_daily_goal: Cmd<{ words: number }, { goal: number | null }>;
  list_snapshots: Cmd<{ chapterId: string }, Snapshot[]>;
  create_snapshot: Cmd<{ snap: { project_id: string; chapter_id: string; label: string; content: string } }, Row>;
  delete_snapshot: Cmd<ById, Ok>;
  list_summaries: Cmd<ByProject, Summary[]>;
  update_summary: Cmd<{ id: string; content: string } & AtRevision, Summary>;

  // Story bible
  list_characters: Cmd<ByProject, Character[]>;
  upsert_character: Cmd<{ item: Row } & AtRevision, Character>;
  delete_character: Cmd<ById, Ok>;
  list_relationships: Cmd<ByProject, Relationship[]>;
  upsert_relationship: Cmd<{ item: Row }, Relationship>;
  delete_relationship: Cmd<ById, Ok>;
  list_world_settings: Cmd<ByProject, WorldSetting[]>;
  upsert_world_setting: Cmd<{ item: Row } & AtRevision, WorldSetting>;
  delete_world_setting: Cmd<ById, Ok>;
  list_foreshadowings: Cmd<ByProject, Foreshadowing[]>;
  upsert_foreshadowing: Cmd<{ item: Row } & AtRevision, Foreshadowing>;
  delete_foreshadowing: Cmd<ById, Ok>;
  list_graph_positions: Cmd<ByProject, GraphPosition[]>;
  save_graph_position: Cmd<ByProject & { nodeId: string; x: number; y: number }, Ok>;
  clear_graph_positions: Cmd<ByProject, Ok>;
  start_character_naming: Cmd<Row, TaskState>;
  start_character_reference: Cmd<Row & { reference: string }, TaskState>;

  // Styles
  list_style_templates: Cmd<None, StyleTemplate[]>;
  list_style_presets: Cmd<None, Row[]>;
  upsert_style_template: Cmd<{ item: Row }, { id?: string }>;
  delete_style_template: Cmd<ById, Ok>;
  style_draft_get: Cmd<None, { draft?: StyleDraft | null; draftKey?: string | null }>;
  style_draft_set: Cmd<{ draft: StyleDraft }, { draft?: StyleDraft | null; draftKey?: string | null }>;
  style_draft_reset: Cmd<None, Ok>;
  start_style_design: Cmd<{ mode: string; text?: string }, TaskState>;
  start_style_refine: Cmd<{ draftKey: string; excerptKey: string; feedback: string }, TaskState>;
  start_style_polish: Cmd<ByProject, TaskState>;

  // Sensitive words
  list_sensitive_words: Cmd<None, Row[]>;
  upsert_sensitive_word: Cmd<{ word: Omit<WordRow, 'id'> & { id?: number } }, Row>;
  delete_sensitive_word: Cmd<{ id: number }, Ok>;

  // Model services
  model_client_start: Cmd<None, unknown>;
  list_providers: Cmd<None, unknown>;
  list_provider_presets: Cmd<None, Row[]>;
  add_provider: Cmd<{ presetLabel: string; activate?: boolean }, { id: string }>;
  update_provider: Cmd<{ patch: Row & { id: string } }, unknown>;
  remove_provider: Cmd<{ providerId: string }, Ok>;
  set_active_provider: Cmd<{ providerId: string }, Ok>;
  save_provider_key: Cmd<{ providerId: string; key: string }, { masked: string }>;
  delete_provider_key: Cmd<{ providerId: string }, Ok>;
  get_provider_models: Cmd<{ providerId: string }, unknown>;
  refresh_provider_models: Cmd<
    { providerId: string; key?: string },
    { ok: boolean; message: string; models: unknown; keyMessage: string | null }
  >;
  choose_chat_model: Cmd<{ providerId: string; model: string }, unknown>;
  apply_typed_chat_model: Cmd<{ providerId: string }, unknown>;
  set_context_window: Cmd<{ providerId: string; value: unknown }, unknown>;
  test_provider_connection: Cmd<{ providerId: string; key?: string }, { ok: boolean; message: string }>;

  // Writing pipeline
  pipeline_state: Cmd<Partial<ByProject>, { generation: GenerationView; rewrite: RewriteView }>;
  start_generation: Cmd<ByProject & { chapterId: string; overLimit?: boolean }, TaskState>;
  usage_summary: Cmd<{ projectId?: string; from?: string; to?: string }, UsageSummary>;
  get_usage_limits: Cmd<None, UsageLimits>;
  set_usage_limits: Cmd<Partial<Pick<UsageLimits, 'dailyTokens' | 'dailyCost' | 'memoryBuildCost'>>, UsageLimits>;
  get_model_prices: Cmd<None, ModelPrices>;
  set_model_prices: Cmd<{ currency?: string; models?: Record<string, { input: number; output: number } | null> }, ModelPrices>;
  apply_generation: Cmd<ByProject & { mode: string } & AtRevision, ChapterWrite & { message: string }>;
  adopt_partial_generation: Cmd<ByProject, unknown>;
  start_rewrite: Cmd<
    ByProject & { chapterId: string; mode: string; start: number; end: number; instruction?: string; content?: string },
    TaskState
  >;
  apply_rewrite: Cmd<
    ByProject & { chapterId: string; content?: string } & AtRevision,
    ChapterWrite & { range: { start: number; end: number } }
  >;
  clear_rewrite: Cmd<None, Ok>;
  start_finalize: Cmd<ByProject & { chapterId: string; refinalize?: boolean; content?: string } & AtRevision, TaskState>;

  // Proposals
  list_proposals: Cmd<ByProject & { status?: string }, Row[]>;
  proposal_queue: Cmd<ByProject, { pending: Proposal[]; undoable: Proposal[] }>;
  accept_proposal: Cmd<ById, { accepted: boolean; message?: string }>;
  accept_all_proposals: Cmd<ByProject, { accepted: number; failed: number; message: string | null }>;
  reject_proposal: Cmd<ById, Ok>;
  undo_proposal: Cmd<ById, Ok>;

  // Memory build
  estimate_memory_build: Cmd<ByProject & { fromSeq: number | null; toSeq: number | null }, MemoryEstimate>;
  memory_build_state: Cmd<ByProject, MemoryRun | null>;
  start_memory_build: Cmd<
    ByProject & { fromSeq?: number | null; toSeq?: number | null; markFinal?: boolean; resume?: boolean; retry?: string[] },
    TaskState
  >;
  pause_memory_build: Cmd<None, Ok>;
  stop_memory_build: Cmd<None, Ok>;
  discard_memory_build: Cmd<ByProject, Ok>;
  /** Every book's build waiting to be resumed, with the book's title. */
  list_resumable_memory_builds: Cmd<None, (MemoryRun & { projectId: string; projectTitle: string })[]>;

  // Search and replace over the book
  search_book: Cmd<ByProject & { query: string; limit?: number }, BookSearchResult>;
  search_bible: Cmd<ByProject & { query: string }, { hits: BibleHit[] }>;
  preview_replace_book: Cmd<ByProject & { query: string }, ReplacePreview>;
  apply_replace_book: Cmd<
    ByProject & {
      query: string;
      replacement: string;
      chapters: { id: string; revision: number; skip?: { field: string; position: number }[] }[];
    },
    ReplaceDone
  >;
  undo_replace_book: Cmd<ByProject, { chapters: { chapterId: string }[] }>;
  refresh_search_index: Cmd<{ budgetMs?: number }, { remaining: number }>;

  // Import and export
  upload_import_part: Cmd<{ uploadId?: string; base64: string }, { uploadId: string }>;
  preview_import: Cmd<{ uploadId?: string; fileName?: string; encoding?: string | null }, Preview>;
  import_preview_lines: Cmd<{ previewId: string; from: number; to: number }, { lines: SplitLine[] }>;
  commit_import: Cmd<{ previewId: string; plan: object; projectId?: string; title?: string }, CommitResult>;
  export_book: Cmd<ExportArgs, { fileName: string; mimeType: string; base64: string }>;
  save_export_file: Cmd<ExportArgs, { saved: boolean; fileName?: string }>;
}

/** One entry of `invoke_batch`'s answer: the call's value, or its failure. */
export type BatchAnswer = { value: unknown } | { error: { kind: string; message: string } };

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type ResultOf<K extends CommandName> = Commands[K]['result'];
/** The kinds of background job: `start_<kind>` starts one. */
export type TaskKind = CommandName extends infer K ? (K extends `start_${infer T}` ? T : never) : never;

// Every name of the map, once; the type check keeps it equal to the map.
const names: { [K in CommandName]: true } = {
  app_info: true, claim_session: true, take_startup_notices: true, invoke_batch: true, backup_database: true, kv_get: true,
  kv_set: true, open_url: true, open_text_file: true, restart_app: true, check_update: true,
  start_update_download: true, cancel_task: true,
  window_start_drag: true, window_minimize: true, window_toggle_maximize: true, window_is_maximized: true,
  window_close: true, window_notify: true,
  list_projects: true, create_project: true, update_project: true, delete_project: true,
  create_sample_project: true, list_volumes: true, create_volume: true, update_volume: true, delete_volume: true,
  list_chapter_heads: true, list_chapter_outlines: true, get_chapter: true, create_chapter: true, next_chapter_title: true,
  update_chapter: true, delete_chapter: true, book_totals: true, writing_stats: true, set_daily_goal: true, list_snapshots: true, create_snapshot: true,
  delete_snapshot: true, list_summaries: true, update_summary: true,
  list_characters: true, upsert_character: true, delete_character: true, list_relationships: true,
  upsert_relationship: true, delete_relationship: true, list_world_settings: true, upsert_world_setting: true,
  delete_world_setting: true, list_foreshadowings: true, upsert_foreshadowing: true, delete_foreshadowing: true,
  list_graph_positions: true, save_graph_position: true, clear_graph_positions: true,
  start_character_naming: true, start_character_reference: true,
  list_style_templates: true, list_style_presets: true, upsert_style_template: true, delete_style_template: true,
  style_draft_get: true, style_draft_set: true, style_draft_reset: true, start_style_design: true,
  start_style_refine: true, start_style_polish: true,
  list_sensitive_words: true, upsert_sensitive_word: true, delete_sensitive_word: true,
  model_client_start: true, list_providers: true, list_provider_presets: true, add_provider: true,
  update_provider: true, remove_provider: true, set_active_provider: true, save_provider_key: true,
  delete_provider_key: true, get_provider_models: true, refresh_provider_models: true, choose_chat_model: true,
  apply_typed_chat_model: true, set_context_window: true, test_provider_connection: true,
  usage_summary: true, get_usage_limits: true, set_usage_limits: true, get_model_prices: true, set_model_prices: true,
  pipeline_state: true, start_generation: true, apply_generation: true, adopt_partial_generation: true,
  start_rewrite: true, apply_rewrite: true, clear_rewrite: true, start_finalize: true,
  list_proposals: true, proposal_queue: true, accept_proposal: true, accept_all_proposals: true,
  reject_proposal: true, undo_proposal: true,
  estimate_memory_build: true, memory_build_state: true, start_memory_build: true, pause_memory_build: true,
  stop_memory_build: true, discard_memory_build: true, list_resumable_memory_builds: true,
  search_book: true, search_bible: true, preview_replace_book: true, apply_replace_book: true,
  undo_replace_book: true, refresh_search_index: true,
  upload_import_part: true, preview_import: true, import_preview_lines: true, commit_import: true,
  export_book: true, save_export_file: true,
};

export const commandNames = Object.keys(names) as CommandName[];
