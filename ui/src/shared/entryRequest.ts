// An entry another page asked to open (a search result): the characters,
// world and foreshadowing pages open its editor once their lists hold it.
import { useEffect } from 'react';
import type { Row } from './normalize';

export type EntryKind = 'character' | 'world' | 'foreshadowing';

let pending: { kind: EntryKind; id: string } | null = null;

export function requestEntry(kind: EntryKind, id: string): void {
  pending = { kind, id };
}

export function useEntryRequest(kind: EntryKind, rows: Row[], open: (row: Row) => void): void {
  useEffect(() => {
    if (pending?.kind !== kind) return;
    const want = pending.id;
    const row = rows.find((r) => r.id === want);
    if (!row) return;
    pending = null;
    open(row);
  }, [kind, rows, open]);
}
