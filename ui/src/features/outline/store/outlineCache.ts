// Chapter outlines for the outline page. The chapter heads carry no
// outline fields (they stay light for the chapter list); the page reads the
// outlines of the rows it draws, a block at a time, with
// `list_chapter_outlines`, and keeps them while it is open.
import { create } from 'zustand';
import { listChapterOutlines } from '../api';

interface OutlineCache {
  projectId: string | null;
  /** Chapter id → its outline; absent while not read yet. */
  byId: Record<string, string>;
}

export const useOutlines = create<OutlineCache>(() => ({ projectId: null, byId: {} }));

const asked = new Set<string>();

/** Forgets every outline (the page closes, or another book is asked for). */
export function resetOutlines(projectId: string | null): void {
  asked.clear();
  useOutlines.setState({ projectId, byId: {} });
}

/** Reads the outlines of `ids` not read or asked for yet; an answer for another book is dropped. */
export async function loadOutlines(projectId: string, ids: readonly string[]): Promise<void> {
  if (useOutlines.getState().projectId !== projectId) resetOutlines(projectId);
  const byId = useOutlines.getState().byId;
  const want = ids.filter((id) => !(id in byId) && !asked.has(id));
  if (want.length === 0) return;
  want.forEach((id) => asked.add(id));
  try {
    const rows = await listChapterOutlines(projectId, want);
    const s = useOutlines.getState();
    if (s.projectId !== projectId) return;
    const next = { ...s.byId };
    for (const id of want) next[id] = '';
    for (const r of Array.isArray(rows) ? rows : []) next[r.id] = typeof r.outline === 'string' ? r.outline : '';
    useOutlines.setState({ byId: next });
  } catch {
    // Asked again when the rows are drawn again.
    want.forEach((id) => asked.delete(id));
  }
}
