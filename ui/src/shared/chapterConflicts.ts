// Chapters whose autosave the core refused as stale, waiting for the author
// to choose a version (ChapterConflictDialog). Kept apart from the saver so
// the dialog and the saver do not import each other.
import { create } from 'zustand';

export const useChapterConflicts = create<{ ids: string[] }>(() => ({ ids: [] }));

export function openChapterConflict(id: string): void {
  useChapterConflicts.setState((s) => (s.ids.includes(id) ? s : { ids: [...s.ids, id] }));
}

export function closeChapterConflict(id: string): void {
  useChapterConflicts.setState((s) => ({ ids: s.ids.filter((x) => x !== id) }));
}
