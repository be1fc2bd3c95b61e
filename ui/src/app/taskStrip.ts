// The task strip's store: what runs in the background, what waits to be
// resumed and what has just finished, as rows the strip draws on every page.
//
// - Running: the jobs of the kinds the author starts and waits for (memory
//   build, generation, finalising, export, backup), from the task table.
// - Waiting: every book's memory build left paused or cut off by a restart
//   (the core lists them), read when the strip starts and whenever a memory
//   build changes state.
// - Finished: a job seen running in this page that ended done or failed
//   leaves a notice until the author dismisses it; a cancelled job is a quiet
//   stop and leaves none, and so does a paused memory build (it waits).
import { create } from 'zustand';
import { invoke } from '../shared/bridge';
import { countWords } from '../shared/countWords';
import { MEMORY_KIND, useTasks, type TaskState } from '../shared/tasks';
import { useBook } from '../shared/book';
import { formatDuration } from '../features/memory/format';

/** The kinds the strip follows, with the words it names them by. */
export const STRIP_KINDS: Record<string, string> = {
  [MEMORY_KIND]: '建立记忆',
  generation: '生成章节',
  finalize: '定稿',
  export: '导出',
  backup: '备份',
};

export interface StripRow {
  key: string;
  kind: string;
  state: 'running' | 'waiting' | 'done' | 'failed';
  text: string;
  /** 0…1 where the job reports how far it is. */
  fraction?: number;
  projectId: string | null;
}

interface Resumable {
  projectId: string;
  projectTitle: string;
  next: number;
  segmentFrom: number;
  total: number;
  interrupted: boolean;
  pauseReason?: string;
}

interface StripState {
  running: StripRow[];
  waiting: StripRow[];
  finished: StripRow[];
  expanded: boolean;
}

export const useTaskStrip = create<StripState>(() => ({ running: [], waiting: [], finished: [], expanded: false }));

const bookTitle = (projectId: string | null): string =>
  (projectId && useBook.getState().projects.find((p) => p.id === projectId)?.title) || '';

const inBook = (projectId: string | null): string => {
  const t = bookTitle(projectId);
  return t ? `《${t}》` : '';
};

type Progress = Record<string, unknown> & { message?: string };
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/** The row of a running job. */
export function runningRow(t: TaskState): StripRow {
  const p = (t.progress ?? {}) as Progress;
  const message = typeof p.message === 'string' ? p.message : '';
  const row: StripRow = { key: `run:${t.kind}`, kind: t.kind, state: 'running', text: '', projectId: t.projectId };
  if (t.kind === MEMORY_KIND) {
    const done = num(p.done);
    const total = num(p.total);
    const eta = num(p.etaSeconds);
    const parts = [`正在为${inBook(t.projectId) || '本书'}建立记忆`];
    if (done !== undefined && total) {
      parts.push(`${done} / ${total} 章`);
      row.fraction = done / total;
      if (eta !== undefined && eta > 0 && done < total) parts.push(`剩余${formatDuration(eta)}`);
    } else if (message) {
      parts.push(message);
    }
    row.text = parts.join(' · ');
  } else if (t.kind === 'generation') {
    const title = typeof p.chapterTitle === 'string' ? p.chapterTitle : '';
    const written = countWords(t.text);
    row.text = [`正在生成${title ? `《${title}》` : '章节'}`, message, written > 0 ? `已写 ${written} 字` : '']
      .filter(Boolean)
      .join(' · ');
  } else if (t.kind === 'finalize') {
    row.text = ['正在定稿', message].filter(Boolean).join(' · ');
  } else {
    row.text = message || `正在${STRIP_KINDS[t.kind] ?? ''}…`;
  }
  return row;
}

/** The notice a job leaves when it ends, or null (a quiet stop). */
export function finishedRow(t: TaskState): StripRow | null {
  if (t.status !== 'done' && t.status !== 'failed') return null;
  const label = STRIP_KINDS[t.kind];
  const key = `end:${t.id}`;
  const base = { key, kind: t.kind, projectId: t.projectId };
  if (t.status === 'failed') return { ...base, state: 'failed', text: `${label}失败：${t.error ?? ''}` };
  const r = (t.result ?? {}) as Record<string, unknown>;
  let text = `${label}完成`;
  if (t.kind === MEMORY_KIND) {
    // A paused run ends its job too: it is offered for resuming instead.
    if (r.status !== 'done') return null;
    const failed = Array.isArray(r.failed) ? r.failed.length : 0;
    text = `${inBook(t.projectId)}记忆建立完成：成功 ${num(r.built) ?? 0} 章，生成提案 ${num(r.proposals) ?? 0} 条${failed ? `，失败 ${failed} 章` : ''}`;
  }
  else if (t.kind === 'generation') text = '章节生成完成，请到写作工作台采纳或舍弃';
  else if (t.kind === 'finalize') text = '定稿完成';
  else if (t.kind === 'export' && typeof r.fileName === 'string') text = `已导出「${r.fileName}」`;
  else if (t.kind === 'backup') text = '数据库已备份';
  return { ...base, state: 'done', text };
}

/** The row of a book's build that waits to be resumed. */
export function waitingRow(r: Resumable): StripRow {
  const done = r.next - r.segmentFrom;
  const total = r.total - r.segmentFrom;
  const why = r.interrupted ? '因程序关闭而中断' : '已暂停';
  return {
    key: `wait:${r.projectId}`,
    kind: MEMORY_KIND,
    state: 'waiting',
    text: `《${r.projectTitle}》的记忆建立${why}，已完成 ${done} / ${total} 章，还有 ${Math.max(0, total - done)} 章${r.pauseReason ? `（${r.pauseReason}）` : ''}`,
    fraction: total > 0 ? done / total : undefined,
    projectId: r.projectId,
  };
}

/** Reads again which books' builds wait to be resumed. */
export async function refreshWaiting(): Promise<void> {
  const runs = await invoke('list_resumable_memory_builds', {}, { quiet: true }).catch(() => null);
  if (!Array.isArray(runs)) return;
  useTaskStrip.setState({ waiting: runs.map(waitingRow) });
}

export function dismiss(key: string): void {
  useTaskStrip.setState((s) => ({ finished: s.finished.filter((r) => r.key !== key) }));
}

export function setExpanded(expanded: boolean): void {
  useTaskStrip.setState({ expanded });
}

// The memory build is paused, not cancelled, from the strip: it stays
// resumable. Other jobs are cancelled (a quiet stop).
export const pauseOrStop = (kind: string) =>
  kind === MEMORY_KIND
    ? invoke('pause_memory_build', {}, { failure: '暂停失败' })
    : invoke('cancel_task', { kind }, { failure: '停止失败' });

export const resume = (projectId: string) =>
  invoke('start_memory_build', { projectId, resume: true }, { failure: '建立记忆失败' });

/**
 * Follows the task table: keeps the running rows, turns a followed job's
 * end into a notice, and re-reads the waiting builds when a memory build
 * changes state (and at once). Returns the unsubscriber.
 */
export function followTasks(): () => void {
  const seenRunning = new Set<string>();
  let memoryState: string | null = null; // read at once
  const update = (byKind: Record<string, TaskState>) => {
    const running: StripRow[] = [];
    const ended: StripRow[] = [];
    for (const t of Object.values(byKind)) {
      if (!(t.kind in STRIP_KINDS)) continue;
      if (t.status === 'running') {
        seenRunning.add(t.id);
        running.push(runningRow(t));
      } else if (seenRunning.delete(t.id)) {
        const row = finishedRow(t);
        if (row) ended.push(row);
      }
    }
    running.sort((a, b) => kindOrder(a.kind) - kindOrder(b.kind));
    useTaskStrip.setState((s) => ({
      running,
      finished: ended.length ? [...ended, ...s.finished.filter((r) => !ended.some((e) => e.key === r.key))] : s.finished,
    }));
    const m = byKind[MEMORY_KIND];
    const now = m ? `${m.id}:${m.status}` : '';
    if (now !== memoryState) {
      memoryState = now;
      void refreshWaiting();
    }
  };
  update(useTasks.getState().byKind);
  const offTasks = useTasks.subscribe((s, prev) => {
    if (s.byKind !== prev.byKind) update(s.byKind);
  });
  // A book renamed or deleted: its rows follow.
  const booksKey = () => useBook.getState().projects.map((p) => `${p.id}\u0000${p.title}`).join('\u0001');
  let books = booksKey();
  const offBooks = useBook.subscribe(() => {
    const now = booksKey();
    if (now === books) return;
    books = now;
    update(useTasks.getState().byKind);
    void refreshWaiting();
  });
  return () => {
    offTasks();
    offBooks();
  };
}

const ORDER = Object.keys(STRIP_KINDS);
const kindOrder = (kind: string) => ORDER.indexOf(kind);

// The page that shows a job of the open book with its own controls: there
// the strip leaves that job out rather than offer a second stop button.
const OWN_PAGE: Record<string, string> = { [MEMORY_KIND]: '/memory', generation: '/workspace', finalize: '/workspace' };

/** Where the author is: the route shown and the open book. */
export interface Here {
  path: string;
  projectId: string | null;
}

/** Every row, the most pressing first: running, then waiting, then notices (newest first). */
export function stripRows(s: Pick<StripState, 'running' | 'waiting' | 'finished'>, here?: Here): StripRow[] {
  // A book whose build runs is not also offered for resuming.
  const runningBooks = new Set(s.running.filter((r) => r.kind === MEMORY_KIND).map((r) => r.projectId));
  const shownHere = (r: StripRow) =>
    !!here && r.state !== 'waiting' && OWN_PAGE[r.kind] === here.path && r.projectId !== null && r.projectId === here.projectId;
  return [...s.running, ...s.waiting.filter((r) => !runningBooks.has(r.projectId)), ...s.finished].filter((r) => !shownHere(r));
}
