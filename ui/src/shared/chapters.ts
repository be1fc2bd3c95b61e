// Chapter commands several screens share: reading a whole chapter, writing
// its fields, keeping a snapshot of a text before it is replaced.
import { invoke, type InvokeOptions } from './bridge';
import type { ChapterPatch } from './records';

const quiet = { quiet: true };

export const readChapter = (id: string, opts: InvokeOptions = quiet) => invoke('get_chapter', { id }, opts);

/** Writes the fields; with `baseRevision`, only onto that stored revision. */
export const writeChapter = (chapter: ChapterPatch & { id: string }, baseRevision?: number, opts: InvokeOptions = quiet) =>
  invoke('update_chapter', baseRevision === undefined ? { chapter } : { chapter, baseRevision }, opts);

export interface SnapshotInput {
  project_id: string;
  chapter_id: string;
  label: string;
  content: string;
}

export const createSnapshot = (snap: SnapshotInput, opts: InvokeOptions = quiet) => invoke('create_snapshot', { snap }, opts);
