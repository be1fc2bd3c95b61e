// What changed between two versions of a chapter, as runs of kept, inserted
// and deleted text for compare and version history. Paragraphs are matched
// first (fast on any length), then each replaced paragraph run is compared
// sentence by sentence: a sentence is kept whole or replaced whole, so a
// rewritten sentence reads as its old form struck through followed by its
// new one, never as characters of both interleaved. Sentence diffs share a
// time budget; a run that would exceed it is shown as a whole deletion plus
// a whole insertion, so a rewritten chapter still answers at once.
import { diffArrays, diffLines } from 'diff';
import { countWords } from './countWords';

export type DiffKind = 'same' | 'ins' | 'del';
export interface DiffRun {
  kind: DiffKind;
  text: string;
}

export interface DiffStats {
  inserted: number;
  deleted: number;
}

const BUDGET_MS = 50;

function push(out: DiffRun[], kind: DiffKind, text: string): void {
  if (!text) return;
  const last = out[out.length - 1];
  if (last && last.kind === kind) last.text += text;
  else out.push({ kind, text });
}

// A sentence ends after a run of these marks and the closing quotes or
// brackets right after them; a line feed is a piece of its own.
const ENDERS = new Set(['。', '！', '？', '!', '?', '…', '；', ';']);
const CLOSERS = new Set(['」', '』', '”', '’', '"', "'", '）', ')', '》', '】', '〉']);

/** The text cut into sentences and line feeds; joined they give the text back. */
export function sentences(text: string): string[] {
  const out: string[] = [];
  let start = 0;
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '\n') {
      if (i > start) out.push(text.slice(start, i));
      out.push('\n');
      start = ++i;
    } else if (ENDERS.has(c)) {
      while (i < text.length && ENDERS.has(text[i])) i++;
      while (i < text.length && CLOSERS.has(text[i])) i++;
      out.push(text.slice(start, i));
      start = i;
    } else {
      i++;
    }
  }
  if (start < text.length) out.push(text.slice(start));
  return out;
}

/** The runs that turn `before` into `after` (kept text appears once). */
export function diffText(before: string, after: string, budgetMs = BUDGET_MS): DiffRun[] {
  const out: DiffRun[] = [];
  if (before === after) {
    push(out, 'same', before);
    return out;
  }
  const deadline = performance.now() + budgetMs;
  // Both texts get a closing line feed, so that a last line without one
  // matches the same line followed by more text; it is taken off below.
  const parts = diffLines(`${before}\n`, `${after}\n`);
  for (let i = 0; i < parts.length; i++) {
    const p = parts[i];
    if (!p.added && !p.removed) {
      push(out, 'same', p.value);
      continue;
    }
    const next = parts[i + 1];
    if (p.removed && next?.added) {
      i++;
      const left = deadline - performance.now();
      const fine = left > 1 ? diffArrays(sentences(p.value), sentences(next.value), { timeout: left }) : undefined;
      if (fine) {
        for (const c of fine) push(out, c.added ? 'ins' : c.removed ? 'del' : 'same', c.value.join(''));
      } else {
        push(out, 'del', p.value);
        push(out, 'ins', next.value);
      }
      continue;
    }
    push(out, p.added ? 'ins' : 'del', p.value);
  }
  return dropClosingLineFeed(out);
}

// Takes off the line feed added to each side. The old side ends in its last
// run that is not an insertion, the new side in its last that is not a
// deletion. Where one side ends in kept text and the other goes on, that
// kept line feed is real only for the side that goes on, so it moves into
// that side's run.
function dropClosingLineFeed(runs: DiffRun[]): DiffRun[] {
  const lastNot = (kind: DiffKind) => {
    for (let i = runs.length - 1; i >= 0; i--) if (runs[i].kind !== kind) return i;
    return -1;
  };
  const chop = (i: number) => (runs[i] = { ...runs[i], text: runs[i].text.slice(0, -1) });
  const oldEnd = lastNot('ins');
  const newEnd = lastNot('del');
  if (oldEnd < 0 || newEnd < 0) return runs;
  if (oldEnd === newEnd) {
    chop(oldEnd);
  } else {
    chop(oldEnd);
    chop(newEnd);
    const kept = runs[oldEnd].kind === 'same' ? oldEnd : runs[newEnd].kind === 'same' ? newEnd : -1;
    if (kept >= 0) runs.splice(kept + 1, 0, { kind: kept === oldEnd ? 'ins' : 'del', text: '\n' });
  }
  const out: DiffRun[] = [];
  for (const r of runs) push(out, r.kind, r.text);
  return out;
}

/** The 字 inserted and deleted, counted as every "N 字" is (blank lines are none). */
export function diffStats(runs: DiffRun[]): DiffStats {
  let inserted = 0;
  let deleted = 0;
  for (const r of runs) {
    if (r.kind === 'ins') inserted += countWords(r.text);
    else if (r.kind === 'del') deleted += countWords(r.text);
  }
  return { inserted, deleted };
}
