// The revisions this page's writes rest on.
//
// Every autosaved record carries a `revision` in the core, raised by each
// change of its text. A view that shows a record's text notes the revision
// of the row it shows (`setBase`); writes of that record send it as
// `baseRevision`, and the page's own successful writes move it on. The core
// refuses a write whose base is no longer the stored revision with an
// error of kind "Conflict": someone else (another page, a model job, the
// command line) changed the record, and the author chooses between the two
// versions instead of one silently replacing the other.
//
// Refreshing a list never moves a base: a list may show a newer row while
// an editor still shows the text it read before.
import { errorKind } from './bridge';

export type RecordKind = 'chapter' | 'project' | 'volume' | 'summary' | 'character' | 'world' | 'foreshadowing';

const bases = new Map<string, number>();

const key = (kind: RecordKind, id: string) => `${kind}:${id}`;

export function setBase(kind: RecordKind, id: string, revision: unknown): void {
  if (typeof revision === 'number' && Number.isInteger(revision)) bases.set(key(kind, id), revision);
}

export function baseOf(kind: RecordKind, id: string): number | undefined {
  return bases.get(key(kind, id));
}

/** The base of a record, taken from `row` when this page has noted none yet. */
export function baseOr(kind: RecordKind, id: string, row: Record<string, unknown> | null | undefined): number | undefined {
  const known = baseOf(kind, id);
  if (known !== undefined) return known;
  const revision = row?.revision;
  return typeof revision === 'number' ? revision : undefined;
}

/** True for the core's refusal of a write resting on an older revision. */
export function isStaleWrite(e: unknown): boolean {
  return errorKind(e) === 'Conflict';
}

/** The base-revision argument of a write, left out when none is known. */
export function withBase<T extends object>(args: T, base: number | undefined): T & { baseRevision?: number } {
  return base === undefined ? args : { ...args, baseRevision: base };
}
