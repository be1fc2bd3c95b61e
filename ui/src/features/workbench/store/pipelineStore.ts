// What the generation and rewrite jobs left for the author, as the core's
// `pipeline_state` shows it to the open book (hidden when the job belongs
// to another book). Read again whenever such a job changes state and after
// every action on a result; the streamed text itself comes live from the
// task table.
import { create } from 'zustand';
import { pipelineState } from '../api/session';
import { onEvent } from '../../../shared/events';
import { refreshChapters, useBook } from '../../../shared/book';
import { loadQueue } from './proposalStore';
import type { Conflict, ContextDebug, GenerationView, RetrievalDebug, RewriteView } from '../../../shared/answers';
export type { Conflict, ContextDebug, GenerationView, RetrievalDebug, RewriteView };

interface PipelineState {
  generation: GenerationView | null;
  rewrite: RewriteView | null;
  /** A rewrite result is being written into its chapter (one at a time). */
  applyingRewrite: boolean;
}

export const usePipeline = create<PipelineState>(() => ({ generation: null, rewrite: null, applyingRewrite: false }));

let seq = 0;

export async function refreshPipeline(): Promise<void> {
  const my = ++seq;
  const projectId = useBook.getState().currentProjectId;
  try {
    const v = await pipelineState(projectId);
    if (my === seq) usePipeline.setState({ generation: v.generation, rewrite: v.rewrite });
  } catch {
    // The panel keeps what it showed.
  }
}

const KINDS = new Set(['generation', 'rewrite', 'style_polish']);

/** Follows the jobs' state changes and the open book; returns the uninstaller. */
export function installPipelineSync(): () => void {
  void refreshPipeline();
  const offs = [
    onEvent('task', (t) => {
      if (!t) return;
      if (KINDS.has(t.kind)) void refreshPipeline();
    }),
    onEvent('hello', () => void refreshPipeline()),
    useBook.subscribe((s, prev) => {
      if (s.currentProjectId !== prev.currentProjectId) void refreshPipeline();
    }),
  ];
  return () => offs.forEach((f) => f());
}

// A finalisation changes the chapter's status and brings proposals: the
// open book's lists follow wherever the author is when it ends.
onEvent('task', (t) => {
  if (t?.kind === 'finalize' && t.status !== 'running') {
    void refreshChapters().catch(() => undefined);
    void loadQueue();
  }
});
