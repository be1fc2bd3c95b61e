// The style templates and the active one. The active style is chosen per
// book (`style_by_project`): opening a book makes its remembered style the
// active one, and choosing a style remembers it for the open book.
import { create } from 'zustand';
import * as api from './api';
import { useBook } from './book';
import { asRows } from './normalize';
import type { StyleTemplate } from './records';

export interface StylesState {
  styles: StyleTemplate[];
  activeStyleId: string | null;
  styleByProject: Record<string, string | null>;
}

const initialStylesState: StylesState = { styles: [], activeStyleId: null, styleByProject: {} };

export const useStyles = create<StylesState>(() => ({ ...initialStylesState }));

const get = () => useStyles.getState();
const set = (patch: Partial<StylesState>) => useStyles.setState(patch);

// A book opened (or closed): its remembered style becomes the active one.
useBook.subscribe((s, prev) => {
  if (s.currentProjectId === prev.currentProjectId) return;
  const pid = s.currentProjectId;
  set({ activeStyleId: pid ? (get().styleByProject[pid] ?? null) : null });
});

export async function refreshStyles(): Promise<void> {
  set({ styles: asRows(await api.listStyles()) as StyleTemplate[] });
}

/** Sets the active style and remembers it for the open book. */
export async function setActiveStyleId(styleId: string | null): Promise<void> {
  const pid = useBook.getState().currentProjectId;
  if (!pid) {
    set({ activeStyleId: styleId });
    return;
  }
  const styleByProject = { ...get().styleByProject, [pid]: styleId };
  set({ activeStyleId: styleId, styleByProject });
  await api.saveSetting('style_by_project', JSON.stringify(styleByProject));
}

export function resetStylesStore(): void {
  useStyles.setState({ ...initialStylesState }, true);
}
