// What a generation or rewrite of the shown chapter has produced and the
// author has not yet accepted: the text shown in the editor as a pending
// block (after the chapter's text, or in place of the rewritten selection).
import { countWords } from '../../../shared/countWords';
import type { GenerationView, RewriteView } from '../store/pipelineStore';
import type { TaskState } from '../../../shared/tasks';

export interface PendingGeneration {
  kind: 'generation';
  /** Identifies this result, so a discarded one stays hidden. */
  key: string;
  text: string;
  running: boolean;
  done: boolean;
}

export interface PendingRewrite {
  kind: 'rewrite';
  text: string;
  running: boolean;
  done: boolean;
  start: number;
  end: number;
  mode: string | null;
}

/** Names one generated result (its chapter and start), so setting it aside is remembered. */
export const generationKey = (g: Pick<GenerationView, 'chapterId' | 'startedAt'>) => `${g.chapterId}:${g.startedAt ?? ''}`;

/** The generation's pending text for this chapter, or null. */
export function pendingGeneration(
  g: GenerationView | null,
  task: TaskState | undefined,
  projectId: string | null,
  chapterId: string,
): PendingGeneration | null {
  if (!g || g.hidden || !projectId || g.projectId !== projectId || g.chapterId !== chapterId) return null;
  const running = task?.status === 'running' || g.running;
  const streamed = running && task && task.projectId === projectId ? task.text : (g.stream ?? '');
  const result = g.result ?? null;
  const text = result ?? streamed;
  if (!running && !text) return null;
  return { kind: 'generation', key: generationKey(g), text, running, done: result !== null && !running };
}

/** The rewrite's pending text for this chapter, or null (also when it failed). */
export function pendingRewrite(
  r: RewriteView | null,
  task: TaskState | undefined,
  projectId: string | null,
  chapterId: string,
  contentLength: number,
): PendingRewrite | null {
  if (!r || r.hidden || r.error || !r.range || r.chapterId !== chapterId) return null;
  if (r.projectId && r.projectId !== projectId) return null;
  const running = task?.status === 'running' || r.running;
  const result = r.result ?? null;
  if (!running && result === null) return null;
  const text = result ?? (running && task ? task.text : (r.stream ?? ''));
  const start = Math.max(0, Math.min(r.range.start, contentLength));
  const end = Math.max(start, Math.min(r.range.end, contentLength));
  return { kind: 'rewrite', text, running, done: result !== null && !running, start, end, mode: r.mode };
}

/** Where a phrase sits in the pending text: [start, end) or null. */
export function locateIn(text: string, phrase: string): [number, number] | null {
  if (!phrase) return null;
  const at = text.indexOf(phrase);
  return at < 0 ? null : [at, at + phrase.length];
}

/**
 * The question asked before a new generation of the open book would throw
 * away a result (or the kept part of a stopped one) the author has neither
 * accepted nor discarded (`dismissed`: the key of the one set aside with
 * 舍弃); null when nothing waits.
 */
export function replaceWaitingQuestion(g: GenerationView | null, projectId: string | null, dismissed: string | null): string | null {
  if (!g || g.hidden || g.running || !projectId || g.projectId !== projectId) return null;
  if (dismissed !== null && generationKey(g) === dismissed) return null;
  const text = g.result ?? g.stream ?? '';
  if (!(g.hasResult || g.hasStream) || !text.trim()) return null;
  const what = g.hasResult ? '生成结果' : '中止前已生成的部分';
  return `《${g.chapterTitle}》的${what}（${countWords(text)} 字）还未采纳。开始新的生成会舍弃它，确定继续吗？`;
}
