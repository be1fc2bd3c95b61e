// Replace across the book and its undo, for the search drawer: the preview
// of every chapter a replace changes, the replace itself (each changed
// chapter kept as a snapshot first by the core), and one undo. Pending
// editor text is written before each step, and the open chapter's editor
// is handed what a replace or its undo wrote, on the new revision.
import { useCallback, useEffect, useRef, useState } from 'react';
import { refreshChapters, useBook } from '../../../shared/book';
import { readChapter } from '../../../shared/chapters';
import { showConfirm } from '../../../shared/dialogs';
import { chapterReload } from '../../../shared/editorEvents';
import { setBase } from '../../../shared/revisions';
import { noteSeen, saver } from '../../../shared/saver';
import { toast } from '../../../shared/toasts';
import { applyReplace, previewReplace, undoReplace, type ReplaceChoice, type ReplacePreview } from '../api';

const NOTHING_LEFT: ReplaceChoice = { chapters: new Set(), hits: new Set() };

/** The open chapter's editor shows what a replace or its undo wrote, on the new revision. */
async function reloadOpenChapter(changed: string[]): Promise<void> {
  const open = useBook.getState().currentChapterId;
  if (!open || !changed.includes(open)) return;
  const row = await readChapter(open).catch(() => null);
  if (!row) return;
  setBase('chapter', open, row.revision);
  noteSeen(open, row);
  chapterReload.emit({ chapterId: open, row });
}

/** Writes the open chapter's pending text, so that a search or replace sees it. */
export async function savePending(): Promise<void> {
  const open = useBook.getState().currentChapterId;
  if (open) await saver.flushAndWait(open);
}

/**
 * The replace state of one book; `researched` runs the search again after
 * a replace or an undo changed the text.
 */
export function useReplace(projectId: string | null, query: string, replacement: string, researched: () => Promise<void>) {
  const [preview, setPreview] = useState<ReplacePreview | null>(null);
  // What the author unticked in the preview; a new preview ticks everything again.
  const [left, setLeft] = useState<ReplaceChoice>(NOTHING_LEFT);
  const [busy, setBusy] = useState(false);
  const [undoable, setUndoable] = useState<string | null>(null);
  const again = useRef(researched);
  again.current = researched;

  useEffect(() => {
    setPreview(null);
    setUndoable(null);
  }, [projectId]);

  const clearPreview = useCallback(() => setPreview(null), []);

  const startPreview = async () => {
    if (!projectId || !query) return;
    setBusy(true);
    try {
      await savePending();
      setPreview(await previewReplace(projectId, query));
      setLeft(NOTHING_LEFT);
    } catch {
      // the bridge has shown it
    } finally {
      setBusy(false);
    }
  };

  const apply = async () => {
    if (!projectId || !preview) return;
    setBusy(true);
    try {
      await savePending();
      const done = await applyReplace(projectId, query, replacement, preview, left);
      const changed = done.chapters.map((c) => c.chapterId);
      await reloadOpenChapter(changed);
      await refreshChapters();
      setPreview(null);
      setUndoable(`已替换 ${done.total} 处（${changed.length} 章）`);
      toast(`已替换 ${done.total} 处`);
      await again.current();
    } catch {
      // the bridge has shown it; nothing was written
    } finally {
      setBusy(false);
    }
  };

  const undo = async () => {
    if (!projectId) return;
    if (!(await showConfirm('撤销刚才的全书替换？被替换的各章将恢复为替换前的正文。'))) return;
    setBusy(true);
    try {
      await savePending();
      const r = await undoReplace(projectId);
      await reloadOpenChapter(r.chapters.map((c) => c.chapterId));
      await refreshChapters();
      setUndoable(null);
      toast(`已撤销全书替换（${r.chapters.length} 章）`);
      await again.current();
    } catch {
      // the bridge has shown it
    } finally {
      setBusy(false);
    }
  };

  return { preview, clearPreview, busy, undoable, startPreview, apply, undo, left, setLeft };
}
