// The editor's own copies of a chapter's fields: loaded when the chapter
// opens (its pending edits, e.g. of a failed write, on top), changed by
// typing through the shared autosave, and replaced by texts pushed from
// outside (a generated or rewritten text applied, a rollback, a rename, the
// fields kept after a conflict). The store's chapter list refreshing never
// reloads them.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { loadChapter } from '../../../shared/book';
import { registerReloader } from '../../../shared/reload';
import { baseOf, setBase } from '../../../shared/revisions';
import type { ChapterField } from '../../../shared/autosave';
import { chapterReload, contentPush, titlePush } from '../../../shared/editorEvents';
import { noteSeen, saver, setEditorTextSource } from '../../../shared/saver';

export interface Fields {
  /** The chapter these copies belong to (they lag a switch by one render). */
  id: string;
  title: string;
  outline: string;
  key_details: string;
  content: string;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function useChapterDraft(chapterId: string, select: (start: number, end: number) => void) {
  const [fields, setFields] = useState<Fields | null>(null);
  const [failed, setFailed] = useState(false);
  /** When a text was last put in from outside (shown as the last update). */
  const [pushedAt, setPushedAt] = useState<number | null>(null);
  const [openedAt, setOpenedAt] = useState(0);
  const fieldsRef = useRef<Fields | null>(null);
  useLayoutEffect(() => {
    fieldsRef.current = fields;
  }, [fields]);

  // The revision read becomes the base of this page's writes, unless edits
  // typed on an earlier read are still pending: those rest on that read,
  // and writing them is checked against it.
  const loadFields = useCallback(
    async (isLive: () => boolean) => {
      const row = await loadChapter(chapterId);
      if (!isLive()) return;
      if (!row) {
        setFailed(true);
        return;
      }
      // A write sent just before (the editor that closed as this one
      // opened flushed its edits) may not have reached the core when it
      // answered this read: what that write carries wins over the row.
      const unsaved = saver.unsavedPatch(chapterId);
      const p = unsaved ?? {};
      if (!unsaved || baseOf('chapter', chapterId) === undefined) {
        setBase('chapter', chapterId, row.revision);
        noteSeen(chapterId, row);
      }
      const next = {
        id: chapterId,
        title: p.title ?? str(row.title),
        outline: p.outline ?? str(row.outline),
        key_details: p.key_details ?? str(row.key_details),
        content: p.content ?? str(row.content),
      };
      fieldsRef.current = next;
      setFields(next);
    },
    [chapterId],
  );

  useEffect(() => {
    let live = true;
    fieldsRef.current = null;
    setFields(null);
    setFailed(false);
    setPushedAt(null);
    setOpenedAt(Date.now());
    loadFields(() => live).catch(() => live && setFailed(true));
    setEditorTextSource({ chapterId, get: () => (fieldsRef.current?.id === chapterId ? fieldsRef.current.content : null) });
    const offReload = registerReloader(() => loadFields(() => live));
    return () => {
      live = false;
      offReload();
      setEditorTextSource(null);
      saver.flush();
    };
  }, [chapterId, loadFields]);

  const change = useCallback(
    (field: ChapterField, value: string) => {
      setFields((f) => (f && f.id === chapterId ? { ...f, [field]: value } : f));
      if (fieldsRef.current?.id === chapterId) fieldsRef.current = { ...fieldsRef.current, [field]: value };
      saver.change(chapterId, field, value);
    },
    [chapterId],
  );

  // Texts from the panel, the chapter list and the conflict dialog.
  useEffect(() => {
    const offs = [
      contentPush.on(({ chapterId: id, text, select: range }) => {
        if (id !== chapterId) return;
        saver.dropField(id, 'content');
        setFields((f) => (f && f.id === id ? { ...f, content: text } : f));
        if (fieldsRef.current?.id === id) fieldsRef.current = { ...fieldsRef.current, content: text };
        setPushedAt(Date.now());
        if (range) requestAnimationFrame(() => select(range.start, range.end));
      }),
      chapterReload.on(({ chapterId: id, row }) => {
        if (id !== chapterId) return;
        setFields((f) =>
          f && f.id === id
            ? { id, title: str(row.title), outline: str(row.outline), key_details: str(row.key_details), content: str(row.content) }
            : f,
        );
        setPushedAt(Date.now());
      }),
      titlePush.on(({ chapterId: id, title }) => {
        if (id === chapterId) setFields((f) => (f && f.id === id ? { ...f, title } : f));
      }),
    ];
    return () => offs.forEach((f) => f());
  }, [chapterId, select]);

  // Only once this chapter's own text is loaded: never another chapter's.
  const loaded = fields !== null && fields.id === chapterId;
  return { fields, failed, pushedAt, openedAt, loaded, change, fieldsRef };
}
