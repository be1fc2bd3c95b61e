// What the model proposes for a stretch of the chapter, as a list of
// sentence-level changes the author takes or leaves one by one in the text.
// The stretch's old text and the proposal are compared by the compare
// view's rule (paragraphs, then whole sentences), and each run of deleted
// text with the inserted text right after it becomes one change: the old
// sentences struck through, the new ones marked, decided together. Text
// kept on both sides is shown plainly and never decided.
//
// The decisions are a plain map from change index to taken or left; the
// text they make is rebuilt from the pieces, so an undo is only going back
// to an earlier map.
import { diffText } from '../../../shared/textDiff';

export type ReviewPiece = { kind: 'same'; text: string } | { kind: 'change'; index: number; old: string; next: string };

export type Decision = 'taken' | 'left';
export type Decisions = Readonly<Record<number, Decision>>;

/** The pieces that turn `before` into `after`; changes are numbered from 0 in text order. */
export function reviewPieces(before: string, after: string): ReviewPiece[] {
  const out: ReviewPiece[] = [];
  let index = 0;
  for (const run of diffText(before, after)) {
    const last = out[out.length - 1];
    if (run.kind === 'same') {
      out.push({ kind: 'same', text: run.text });
    } else if (last && last.kind === 'change' && (run.kind === 'ins' || last.next === '')) {
      // A deletion followed by its insertion (or a second deletion) is one change.
      if (run.kind === 'ins') last.next += run.text;
      else last.old += run.text;
    } else {
      out.push({ kind: 'change', index: index++, old: run.kind === 'del' ? run.text : '', next: run.kind === 'ins' ? run.text : '' });
    }
  }
  return out;
}

/** How many changes the pieces hold. */
export const changeCount = (pieces: ReviewPiece[]) => pieces.reduce((n, p) => n + (p.kind === 'change' ? 1 : 0), 0);

/**
 * The stretch's text with the decisions applied: a taken change reads as
 * its new form, a left one as its old; undecided ones read as `undecided`
 * says (the old text unless told otherwise).
 */
export function reviewedText(pieces: ReviewPiece[], decisions: Decisions, undecided: Decision = 'left'): string {
  let out = '';
  for (const p of pieces) {
    if (p.kind === 'same') out += p.text;
    else out += (decisions[p.index] ?? undecided) === 'taken' ? p.next : p.old;
  }
  return out;
}

/** Whether every change is taken (the whole proposal, as the plain accept writes it). */
export function allTaken(pieces: ReviewPiece[], decisions: Decisions): boolean {
  return pieces.every((p) => p.kind === 'same' || decisions[p.index] === 'taken');
}
