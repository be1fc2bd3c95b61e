// The workbench's one autosave, shared by the editor and the panel's
// actions (which flush and wait before they overwrite or snapshot a
// chapter). It outlives the editor, so a write still pending when the
// author leaves the workbench is not lost; it is registered with the flush
// registry once.
//
// While the core cannot be reached, every pending patch is also kept in the
// browser (shared/keptEdits.ts) at each change, so what the author types
// then survives the page being closed; the page of the program's next run
// offers it back.
import { create } from 'zustand';
import { BridgeError } from './bridge';
import { writeChapter } from './chapters';
import { checkCoreLink, isCoreLost, useCoreLink } from './coreLink';
import { dropKept, keepEdit } from './keptEdits';
import { registerFlush } from './flush';
import { baseOf, isStaleWrite, setBase } from './revisions';
import { toast } from './toasts';
import { useBook } from './book';
import { applyChapterHead } from './book';
import type { Row } from './normalize';
import { createAutosave, type Patch } from './autosave';
import { openChapterConflict } from './chapterConflicts';

/** Bumped whenever the unsaved state may have changed (views re-read it). */
export const useSaveTick = create<{ tick: number }>(() => ({ tick: 0 }));

/** The stored fields this page last saw per chapter (read or written). */
const seen = new Map<string, Row>();

export function noteSeen(id: string, row: Row): void {
  seen.set(id, row);
}

export function seenRow(id: string): Row | undefined {
  return seen.get(id);
}

export const saver = createAutosave({
  // Each write rests on the revision the editor read (or this page wrote).
  write: (id, patch) =>
    writeChapter({ id, ...patch }, baseOf('chapter', id)).catch(
      (e: unknown) => {
        // Unreachable: find out at once whether the core is gone.
        if (e instanceof BridgeError && e.status === 0) checkCoreLink();
        throw e;
      },
    ),
  // The saved row updates its head (word count, time) without reloading
  // every head of the book.
  onSaved: (id, row) => {
    if (row && typeof row === 'object') {
      setBase('chapter', id, (row as Row).revision);
      noteSeen(id, row as Row);
      applyChapterHead(row as Row);
      if (keptHere.has(id) && !saver.isUnsaved(id)) {
        dropKept(keptHere.get(id)!, id);
        keptHere.delete(id);
      }
    }
  },
  onFailure: (message) => toast(`自动保存失败：${message}`, 'error'),
  isConflict: isStaleWrite,
  onConflict: (id) => openChapterConflict(id),
  onChange: () => {
    keepPendingIfLost();
    useSaveTick.setState((s) => ({ tick: s.tick + 1 }));
  },
});

/** Chapters whose edits this page kept in the browser, with their book. */
const keptHere = new Map<string, string>();

function keepPendingIfLost(): void {
  if (!isCoreLost()) return;
  const app = useBook.getState();
  for (const id of saver.pendingIds()) {
    const fields = saver.pendingPatch(id);
    if (!fields) continue;
    const head = app.chapters.find((c) => c.id === id);
    const seenRow = seen.get(id);
    const projectId = head?.project_id ?? (typeof seenRow?.project_id === 'string' ? seenRow.project_id : app.currentProjectId);
    if (!projectId) continue;
    const title = head?.title ?? (typeof seenRow?.title === 'string' ? seenRow.title : '');
    if (keepEdit({ projectId, chapterId: id, title, fields, baseRevision: baseOf('chapter', id), keptAt: Date.now() })) {
      keptHere.set(id, projectId);
    }
  }
}

useCoreLink.subscribe((s) => {
  if (s.state !== 'up') keepPendingIfLost();
});

registerFlush(
  () => saver.flush(),
  () => saver.isDirty(),
);

/** The text the editor shows for a chapter, edits not yet saved included. */
let editorText: { chapterId: string; get: () => string | null } | null = null;

export function setEditorTextSource(src: { chapterId: string; get: () => string | null } | null): void {
  editorText = src;
}

export function shownEditorText(chapterId: string): string | null {
  return editorText && editorText.chapterId === chapterId ? editorText.get() : null;
}

/**
 * Writes fields of a chapter outside the editor's typing (a rename, a
 * rollback) after the editor's own pending edits, on the revision this page
 * last saw; the row the core answers moves the base on.
 */
export async function writeChapterFields(id: string, patch: Patch | Record<string, unknown>, failure?: string): Promise<Row> {
  await saver.flushAndWait(id);
  const row = await writeChapter({ id, ...patch }, baseOf('chapter', id), failure ? { failure } : { quiet: true });
  if (row && typeof row === 'object') {
    setBase('chapter', id, row.revision);
    noteSeen(id, row);
  }
  return row;
}
