// The workbench's one autosave, shared by the editor and the panel's
// actions (which flush and wait before they overwrite or snapshot a
// chapter). It outlives the editor, so a write still pending when the
// author leaves the workbench is not lost; it is registered with the flush
// registry once.
import { create } from 'zustand';
import { invoke } from '../../../shared/bridge';
import { registerFlush } from '../../../shared/flush';
import { toast } from '../../../shared/toasts';
import { applyChapterHead } from '../../store';
import type { Row } from '../../normalize';
import { createAutosave } from './autosave';

/** Bumped whenever the unsaved state may have changed (views re-read it). */
export const useSaveTick = create<{ tick: number }>(() => ({ tick: 0 }));

export const saver = createAutosave({
  write: (id, patch) => invoke('update_chapter', { chapter: { id, ...patch } }, { quiet: true }),
  // The saved row updates its head (word count, time) without reloading
  // every head of the book.
  onSaved: (_id, row) => {
    if (row && typeof row === 'object') applyChapterHead(row as Row);
  },
  onFailure: (message) => toast(`自动保存失败：${message}`, 'error'),
  onChange: () => useSaveTick.setState((s) => ({ tick: s.tick + 1 })),
});

registerFlush(
  () => saver.flush(),
  () => saver.isDirty(),
);

/** The text the editor shows for a chapter, edits not yet saved included. */
let editorText: { chapterId: string; get: () => string } | null = null;

export function setEditorTextSource(src: { chapterId: string; get: () => string } | null): void {
  editorText = src;
}

export function shownEditorText(chapterId: string): string | null {
  return editorText && editorText.chapterId === chapterId ? editorText.get() : null;
}
