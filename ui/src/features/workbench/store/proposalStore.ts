// The proposal queue: pending and undoable proposals of the open book (with
// their change rows, from `proposal_queue`), the type filter, and one busy
// flag that disables 接受, 拒绝, 撤销 and 全部接受 together while any of
// them runs — a double click never applies or undoes twice.
import { create } from 'zustand';
import * as api from '../api/proposals';
import { showAlert, showConfirm } from '../../../shared/dialogs';
import { toast } from '../../../shared/toasts';
import { isOpenBook, openBookId, refreshProjectData, type BookList } from '../../../shared/book';
import type { ChangeRow, Proposal } from '../../../shared/answers';
export type { ChangeRow, Proposal };

/** "来自第N章《title》", or nothing when the proposal names no chapter. */
export function sourceLabel(p: Proposal): string {
  return typeof p.source_chapter_seq === 'number' ? `来自第${p.source_chapter_seq}章《${p.source_chapter_title ?? ''}》` : '';
}

export interface ProposalGroup {
  /** "第N章《title》", or "其他" for proposals that name no chapter. */
  label: string;
  items: Proposal[];
}

/**
 * The proposals by the chapter they came from, in chapter order (those that
 * name none last), each group keeping the queue's order. One group without
 * a label when they all come from one chapter (or none): nothing to sort.
 */
export function groupByChapter(items: Proposal[]): ProposalGroup[] {
  const groups = new Map<number | null, ProposalGroup>();
  for (const p of items) {
    const seq = typeof p.source_chapter_seq === 'number' ? p.source_chapter_seq : null;
    let g = groups.get(seq);
    if (!g) {
      g = { label: seq === null ? '其他' : `第${seq}章《${p.source_chapter_title ?? ''}》`, items: [] };
      groups.set(seq, g);
    }
    g.items.push(p);
  }
  if (groups.size <= 1) return items.length ? [{ label: '', items }] : [];
  return [...groups.entries()]
    .sort(([a], [b]) => (a === null ? 1 : b === null ? -1 : a - b))
    .map(([, g]) => g);
}

interface QueueState {
  projectId: string | null;
  pending: Proposal[];
  undoable: Proposal[];
  busy: boolean;
  filter: string;
}

export const useQueue = create<QueueState>(() => ({ projectId: null, pending: [], undoable: [], busy: false, filter: 'all' }));

export const TYPE_LABELS: Record<string, { label: string; tone: string }> = {
  new_character: { label: '新角色', tone: 'yellow' },
  character: { label: '人物', tone: 'blue' },
  relationship: { label: '关系', tone: 'green' },
  world: { label: '势力/地理', tone: 'purple' },
  foreshadowing: { label: '伏笔', tone: 'grey' },
  world_setting: { label: '世界观', tone: 'grey' },
};

export const typeLabel = (t: string) => TYPE_LABELS[t]?.label ?? t;

/** Reloads the queue of the open book; an answer for another book is dropped. */
export async function loadQueue(): Promise<void> {
  const projectId = openBookId();
  if (useQueue.getState().projectId !== projectId) useQueue.setState({ projectId, pending: [], undoable: [], filter: 'all' });
  if (!projectId) return;
  try {
    const q = await api.proposalQueue(projectId);
    if (isOpenBook(projectId)) useQueue.setState({ pending: q.pending, undoable: q.undoable });
  } catch {
    // A failure keeps the previous lists.
  }
}

async function busy(fn: () => Promise<void>): Promise<void> {
  if (useQueue.getState().busy) return;
  useQueue.setState({ busy: true });
  try {
    await fn();
  } catch {
    // Shown by the bridge.
  } finally {
    useQueue.setState({ busy: false });
    // The book's lists include the queue (see `queueList`).
    await refreshProjectData(openBookId()).catch(() => undefined);
  }
}

/** The queue as one of the open book's lists: read whenever the book is. */
export const queueList: BookList = {
  load: () => loadQueue(),
  clear() {
    useQueue.setState({ projectId: openBookId(), pending: [], undoable: [], filter: 'all' });
  },
};

export const acceptProposal = (p: Proposal) =>
  busy(async () => {
    const r = await api.acceptProposal(p.id);
    if (!r.accepted) await showAlert(r.message ?? '该提案暂无法应用');
  });

export const rejectProposal = (p: Proposal) =>
  busy(async () => {
    await api.rejectProposal(p.id);
  });

export const acceptAll = () =>
  busy(async () => {
    const { pending } = useQueue.getState();
    const projectId = openBookId();
    if (pending.length === 0 || !projectId) return;
    const question = `确定接受全部 ${pending.length} 条待审核提案？\n将按「新角色 → 人物 → 关系 → 其余」顺序依次应用，无法应用的会保留在列表中。`;
    if (!(await showConfirm(question))) return;
    const r = await api.acceptAllProposals(projectId);
    if (r.message) toast(r.message, r.failed > 0 ? 'info' : 'success');
  });

export const undoProposal = (p: Proposal) =>
  busy(async () => {
    if (!(await showConfirm(`撤销提案「${p.target_label}：${p.change_summary}」？\n将恢复到应用前的状态。`))) return;
    await api.undoProposal(p.id);
  });
