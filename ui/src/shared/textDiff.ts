// What changed between two versions of a chapter, as runs of kept, inserted
// and deleted text for compare and version history. Paragraphs are matched
// first (fast on any length), then each replaced paragraph run is compared
// character by character: Chinese has no spaces, so a word-level diff would
// see a paragraph as one token. Character diffs share a time budget; a run
// that would exceed it, or that is mostly rewritten, is shown as a whole
// deletion plus a whole insertion, so a rewritten chapter still answers at
// once.
import { diffChars, diffLines } from 'diff';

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
      // A run rewritten by more than a third is shown whole (and costs no search).
      const maxEditLength = Math.ceil((p.value.length + next.value.length) / 3);
      const fine = left > 1 ? diffChars(p.value, next.value, { timeout: left, maxEditLength }) : undefined;
      if (fine) {
        for (const c of fine) push(out, c.added ? 'ins' : c.removed ? 'del' : 'same', c.value);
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

export function diffStats(runs: DiffRun[]): DiffStats {
  let inserted = 0;
  let deleted = 0;
  for (const r of runs) {
    if (r.kind === 'ins') inserted += r.text.length;
    else if (r.kind === 'del') deleted += r.text.length;
  }
  return { inserted, deleted };
}
