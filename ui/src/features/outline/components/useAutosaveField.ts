// An autosaved outline field: the stored text shows until the author types,
// a refresh of the store never replaces pending text, and writes go on the
// revision of the row the field showed.
import { useEffect, useRef, useState } from 'react';
import { registerFlush } from '../../../shared/flush';
import { setBase, type RecordKind } from '../../../shared/revisions';
import { Autosave } from '../autosave';

export function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

/**
 * An autosaved text field bound to one record; the stored text shows until
 * the author types. The revision of the row whose text the field takes is
 * the base of its writes; `write` gets the stored text the field showed.
 */
export function useAutosaveField<T>(
  stored: string,
  record: { kind: RecordKind; id: string; revision: unknown },
  write: (target: T, text: string, seen: string) => Promise<void>,
) {
  const recordKey = `${record.kind}:${record.id}`;
  const writeRef = useRef(write);
  writeRef.current = write;
  const seen = useRef(stored);
  const saver = useRef<Autosave<T> | null>(null);
  // Text equal to the stored text it was typed on changes nothing: not sent.
  if (!saver.current) {
    saver.current = new Autosave<T>((t, s) => (s === seen.current ? undefined : writeRef.current(t, s, seen.current)));
  }
  const [text, setText] = useState(stored);
  // Take the stored text when the record changes, or when it changes in the
  // store and the field has nothing pending.
  useEffect(() => {
    if (saver.current!.hasPending()) return;
    setText(stored);
    seen.current = stored;
    setBase(record.kind, record.id, record.revision);
  }, [stored, recordKey, record.kind, record.id, record.revision]);
  useEffect(() => {
    const s = saver.current!;
    const off = registerFlush(() => s.flush(), () => s.hasPending());
    return () => {
      off();
      s.flush();
    };
  }, [recordKey]);
  return {
    text,
    change(target: T, t: string) {
      setText(t);
      saver.current!.change(target, t);
    },
    flush: () => saver.current!.flush(),
  };
}
