// The style draft as the page holds it. The core keeps the one open draft
// (so that it outlives page changes and assistant answers land in the draft
// they were made for); the page mirrors it, sends each edit back, and reads
// it again when an assistant finishes.
import { create } from 'zustand';
import { runTask } from '../../../shared/taskRun';
import { errorMessage } from '../../../shared/bridge';
import { getDraft, resetDraft, setDraft } from '../api';
import type { Excerpt, StyleDraft } from '../../../shared/answers';
export type { Excerpt, StyleDraft };

interface DraftState {
  draft: StyleDraft | null;
  draftKey: string | null;
  /** The one-sentence description and the reference text of the page. */
  sentence: string;
  reference: string;
  lastError: string;
}

export const useStyleDraft = create<DraftState>(() => ({ draft: null, draftKey: null, sentence: '', reference: '', lastError: '' }));

function readView(v: unknown): { draft: StyleDraft | null; draftKey: string | null } {
  const o = (v ?? {}) as { draft?: StyleDraft | null; draftKey?: string | null };
  return { draft: o.draft && typeof o.draft === 'object' ? o.draft : null, draftKey: o.draftKey ?? null };
}

export async function loadDraft(): Promise<void> {
  useStyleDraft.setState(readView(await getDraft()));
}

let pushTimer: ReturnType<typeof setTimeout> | null = null;

/** Sends the page's draft to the core now. */
export async function pushDraft(): Promise<void> {
  if (pushTimer) clearTimeout(pushTimer);
  pushTimer = null;
  const d = useStyleDraft.getState().draft;
  if (!d) return;
  const view = readView(await setDraft(d));
  // Keys given by the core to new excerpts are taken; the texts stay the page's.
  const cur = useStyleDraft.getState().draft;
  if (cur && view.draft && cur.excerpts.length === view.draft.excerpts.length) {
    useStyleDraft.setState({
      draftKey: view.draftKey,
      draft: { ...cur, excerpts: cur.excerpts.map((e, i) => ({ ...e, key: e.key ?? view.draft!.excerpts[i].key })) },
    });
  } else {
    useStyleDraft.setState({ draftKey: view.draftKey });
  }
}

/** Replaces the draft (opening the editor) and sends it. */
export function openDraft(d: StyleDraft): void {
  useStyleDraft.setState({ draft: d, lastError: '' });
  void pushDraft().catch(() => undefined);
}

/** Edits the draft; the core gets it shortly after. */
export function editDraft(fn: (d: StyleDraft) => StyleDraft): void {
  const d = useStyleDraft.getState().draft;
  if (!d) return;
  useStyleDraft.setState({ draft: fn(d) });
  if (pushTimer) clearTimeout(pushTimer);
  pushTimer = setTimeout(() => void pushDraft().catch(() => undefined), 300);
}

export async function closeDraft(): Promise<void> {
  if (pushTimer) clearTimeout(pushTimer);
  pushTimer = null;
  useStyleDraft.setState({ draft: null, draftKey: null });
  await resetDraft().catch(() => undefined);
}

/** After a save: draft, texts and the last error all emptied. */
export async function resetAssistant(): Promise<void> {
  await closeDraft();
  useStyleDraft.setState({ sentence: '', reference: '', lastError: '' });
}

/** Summary line of a style: "范文片段 N 段（对话×2 …）· 硬约束 R 条", or "旧版风格说明". */
export function summaryLine(excerpts: unknown, rules: unknown): string {
  const list = Array.isArray(excerpts) ? (excerpts as { scene?: string }[]) : [];
  const parts = ['对话', '动作', '心理', '环境']
    .map((s) => [s, list.filter((e) => e?.scene === s).length] as const)
    .filter(([, n]) => n > 0)
    .map(([s, n]) => `${s}×${n}`);
  if (!list.length) return '旧版风格说明';
  const r = Array.isArray(rules) ? rules.length : 0;
  return `范文片段 ${list.length} 段（${parts.join(' ')}）· 硬约束 ${r} 条`;
}

/** Runs one of the design assistants and takes the draft it left. */
export async function runDesign(mode: 'quick' | 'distill' | 'refine-batch', text: string): Promise<void> {
  useStyleDraft.setState({ lastError: '' });
  try {
    await pushDraft().catch(() => undefined);
    await runTask('style_design', { mode, text });
    await loadDraft();
  } catch (e) {
    useStyleDraft.setState({ lastError: errorMessage(e) });
  }
}

