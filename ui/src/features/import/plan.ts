// The author's edits to an import preview, as pure functions over the list
// of chapters-to-be. A chapter is one or more line ranges of the file (a
// merge keeps the pieces apart so that a dropped chapter in between never
// comes back); its word count follows each edit without asking the core:
// counts add up line by line.
import { countWords } from '../../shared/countWords';
import type { Preview, PreviewChapter, SplitLine } from '../../shared/answers';
export type { Preview, PreviewChapter, SplitLine };

export interface PlanRow {
  key: number;
  title: string;
  volume: number;
  ranges: [number, number][];
  words: number;
  prologue: boolean;
}

export function initialPlan(p: Preview): PlanRow[] {
  return p.chapters.map((c, i) => ({
    key: i,
    title: c.title,
    volume: c.volume,
    ranges: [[c.from, c.to]],
    words: c.words,
    prologue: c.prologue,
  }));
}

/**
 * Row i joins the row before it; its heading line (when the file had one)
 * becomes text of the merged chapter.
 */
export function mergeWithPrevious(rows: PlanRow[], i: number, source: PreviewChapter[]): PlanRow[] {
  if (i <= 0 || i >= rows.length) return rows;
  const prev = rows[i - 1];
  const cur = rows[i];
  const heading = headingOf(cur, source);
  const ranges: [number, number][] = cur.ranges.map((r, k) => (k === 0 && heading ? [r[0] - 1, r[1]] : r));
  const merged: PlanRow = {
    ...prev,
    ranges: joinRanges(prev.ranges, ranges),
    words: prev.words + cur.words + (heading ? heading.headingWords : 0),
  };
  return [...rows.slice(0, i - 1), merged, ...rows.slice(i + 1)];
}

/** The file's heading of a row still starting where a detected chapter began. */
function headingOf(row: PlanRow, source: PreviewChapter[]): PreviewChapter | null {
  const start = row.ranges[0]?.[0];
  return source.find((c) => !c.prologue && c.from === start) ?? null;
}

function joinRanges(a: [number, number][], b: [number, number][]): [number, number][] {
  const out = [...a];
  for (const r of b) {
    const last = out[out.length - 1];
    if (last && last[1] === r[0]) out[out.length - 1] = [last[0], r[1]];
    else out.push(r);
  }
  return out;
}

/**
 * Splits row i before line `at` (a line number of the file, inside the row).
 * With `lineIsHeading` the line becomes the new chapter's heading and leaves
 * the text. `lines` are the row's lines as read from the core.
 */
export function splitAt(
  rows: PlanRow[],
  i: number,
  at: number,
  title: string,
  lineIsHeading: boolean,
  lines: SplitLine[],
  nextKey: number,
): PlanRow[] {
  const row = rows[i];
  if (!row) return rows;
  const before: [number, number][] = [];
  const after: [number, number][] = [];
  for (const [a, b] of row.ranges) {
    if (b <= at) before.push([a, b]);
    else if (a > at) after.push([a, b]);
    else {
      if (at > a) before.push([a, at]);
      after.push([lineIsHeading ? at + 1 : at, b]);
    }
  }
  if (before.length === 0) return rows;
  let wordsBefore = 0;
  let headingWords = 0;
  for (const l of lines) {
    if (l.n < at) wordsBefore += countWords(l.text);
    else if (l.n === at && lineIsHeading) headingWords = countWords(l.text);
  }
  const first: PlanRow = { ...row, ranges: before, words: wordsBefore };
  const second: PlanRow = {
    key: nextKey,
    title: title.trim() || '新章节',
    volume: row.volume,
    ranges: after,
    words: Math.max(0, row.words - wordsBefore - headingWords),
    prologue: false,
  };
  return [...rows.slice(0, i), first, second, ...rows.slice(i + 1)];
}

export function rename(rows: PlanRow[], i: number, title: string): PlanRow[] {
  return rows.map((r, k) => (k === i ? { ...r, title } : r));
}

export function drop(rows: PlanRow[], i: number): PlanRow[] {
  return rows.filter((_, k) => k !== i);
}

/** The plan commit_import takes. */
export function commitPlan(volumes: { title: string }[], rows: PlanRow[]) {
  return {
    volumes,
    chapters: rows.map((r) => ({ title: r.title, volume: r.volume < 0 ? null : r.volume, ranges: r.ranges })),
  };
}

export function totalWords(rows: PlanRow[]): number {
  return rows.reduce((n, r) => n + r.words, 0);
}
