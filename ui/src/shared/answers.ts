// The shapes of the core's answers that the command map names, beside it:
// the features read them from here, so that the command map needs no feature.
/**
 * What kind of failure a call met, as the core names it (a command's answer
 * and a failed job's state carry it). "Unreachable": the core could not be
 * reached (or the call was refused before it was sent).
 */
export type ErrorKind =
  | 'Conflict' // the write rested on a revision replaced since
  | 'NotFound'
  | 'InvalidArgument'
  | 'Busy' // the database or the task kind is in use
  | 'Cancelled'
  | 'Service' // the model service failed
  | 'Other'
  | 'Unreachable';

// A background job as the core reports it.
export type TaskStatus = 'running' | 'done' | 'failed' | 'cancelled';

export interface TaskState {
  id: string;
  kind: string;
  projectId: string | null;
  status: TaskStatus;
  progress: { step: string; message: string } | null;
  text: string;
  result: unknown;
  error: string | null;
  /** Set with `error`: the failure's kind ("Cancelled" for a stopped job). */
  errorKind?: ErrorKind | null;
  /** The text a cut model stream had delivered before the job failed. */
  partialText?: string;
  startedAt: number;
  endedAt: number | null;
  [extra: string]: unknown;
}

// Importing a book: the preview and its lines.
export interface PreviewChapter {
  title: string;
  volume: number;
  from: number;
  to: number;
  words: number;
  headingWords: number;
  prologue: boolean;
}

export interface Preview {
  previewId: string;
  fileName: string;
  format: 'txt' | 'docx' | 'epub';
  encoding: string;
  encodingLabel: string;
  encodings: { value: string; label: string }[];
  title: string;
  /** From a "作者：…" line under a 《title》 line; may be empty. */
  author?: string;
  lineCount: number;
  totalWords: number;
  volumes: { title: string }[];
  chapters: PreviewChapter[];
}

export interface SplitLine {
  n: number;
  text: string;
}

// Importing a book: what the commit made.
export interface CommitResult {
  projectId: string;
  title: string;
  chapters: number;
  volumes: number;
  firstSeqNo: number;
}

// The memory build: its estimate and its stored run.
export interface MemoryEstimate {
  chapters: number;
  fromSeq: number | null;
  toSeq: number | null;
  calls: { summary: number; extraction: number; arc: number; book: number; embedding: number };
  modelCalls: number;
  inputTokens: number;
  outputTokens: number;
  seconds: number;
  /** What it would cost at the active model's price, against the usage limits. */
  cost?: { cost: number | null; currency: string; warning: string | null };
}

export interface FailedChapter {
  chapterId: string;
  title: string;
  seqNo: number | null;
  error: string;
}

/** The stored run of a book, as memory_build_state reports it. */
export interface MemoryRun {
  status: 'running' | 'paused' | 'done' | 'cancelled';
  interrupted: boolean;
  next: number;
  segmentFrom: number;
  total: number;
  markFinal: boolean;
  failed: FailedChapter[];
  built: number;
  proposals: number;
  /** Why a usage limit paused the run. */
  pauseReason?: string;
}

// Book and bible search, replace and its undo.
export interface Snippet {
  before: string;
  match: string;
  after: string;
}

export interface BookHit extends Snippet {
  chapterId: string;
  seqNo: number;
  title: string;
  volumeId: string | null;
  volumeTitle: string | null;
  field: 'title' | 'content';
  position: number;
  length: number;
}

export interface BookSearchResult {
  hits: BookHit[];
  chapters: number;
  truncated: boolean;
}

export interface BibleHit extends Snippet {
  kind: 'character' | 'world' | 'foreshadowing';
  id: string;
  name: string;
  field: string;
  fieldLabel: string;
  count: number;
}

export interface ReplaceChapter {
  chapterId: string;
  seqNo: number;
  title: string;
  volumeId: string | null;
  revision: number;
  count: number;
  samples: (Snippet & { field: string; position: number })[];
}

export interface ReplacePreview {
  chapters: ReplaceChapter[];
  total: number;
}

export interface ReplaceDone {
  chapters: { chapterId: string; revision: number; count: number }[];
  total: number;
}

// The generation and rewrite jobs as the panel shows them.
export interface Conflict {
  severity: string;
  source?: string;
  issue: string;
  location?: string;
}

export interface GenerationView {
  running: boolean;
  projectId: string | null;
  chapterId: string | null;
  chapterTitle: string;
  progress: { state?: string; message?: string; pkg?: { debug?: ContextDebug } } | null;
  hidden: boolean;
  hasStream: boolean;
  hasResult: boolean;
  stream?: string;
  result?: string | null;
  conflicts?: Conflict[];
  startedAt: number | null;
}

export interface ContextDebug {
  sections?: { label: string; tokens: number; trimmed?: boolean }[];
  totalTokens?: number;
  retrieval?: RetrievalDebug;
}

/** Which ranking found the earlier passages, and the passages with their chapters. */
export interface RetrievalDebug {
  method: 'lexical' | 'vector' | 'hybrid' | null;
  label: string;
  note: string | null;
  passages: { chapterId: string; seqNo: number; title: string; from: number; to: number; snippet: string }[];
}

export interface RewriteView {
  running: boolean;
  projectId: string | null;
  chapterId: string | null;
  mode: string | null;
  range: { start: number; end: number } | null;
  hidden: boolean;
  hasResult: boolean;
  error: string | null;
  instruction?: string | null;
  stream?: string;
  result?: string | null;
}

// The proposal queue.
export interface ChangeRow {
  label: string;
  old: string | null;
  new: string;
}

export interface Proposal {
  id: string;
  project_id: string;
  target_type: string;
  target_label: string;
  change_summary: string;
  status: string;
  change_rows: ChangeRow[];
  /** The chapter the proposal was extracted from (null when none or gone). */
  source_chapter_seq?: number | null;
  source_chapter_title?: string | null;
}

// A style template being edited.
export interface Excerpt {
  key?: string;
  text: string;
  scene: string;
  note: string;
}

export interface StyleDraft {
  id?: string;
  name: string;
  excerpts: Excerpt[];
  rules: string[];
  legacyCard: string;
}

// A sensitive word.
export interface WordRow {
  id: number;
  word: string;
  category: string;
  enabled: boolean;
}

// Writing and usage statistics, limits and prices.
export interface UsageSums {
  requests: number;
  inputTokens: number;
  outputTokens: number;
  estimatedRequests: number;
  /** Null where no request of the row has a price. */
  cost: number | null;
}

export interface UsageSummary {
  currency: string;
  totals: UsageSums;
  byDay: (UsageSums & { day: string })[];
  byKind: (UsageSums & { kind: string })[];
  byModel: (UsageSums & { model: string; priced: boolean })[];
  byBook: (UsageSums & { projectId: string })[];
  byDayKind: (UsageSums & { day: string; kind: string })[];
}

export interface WritingStats {
  goal: number | null;
  today: { day: string; words: number };
  streak: number;
  days: { day: string; words: number }[];
  byBook: { day: string; projectId: string; words: number }[];
}

export interface UsageLimits {
  dailyTokens: number | null;
  dailyCost: number | null;
  memoryBuildCost: number | null;
  currency: string;
  today: { day: string; tokens: number; cost: number | null };
  reached: boolean;
  reason: string | null;
  /** The question a generation asks past the limit. */
  question: string | null;
}

export interface ModelPrices {
  currency: string;
  models: Record<string, { input: number; output: number }>;
}
