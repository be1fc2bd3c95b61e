// A proposal of the model reviewed where it goes, sentence by sentence: the
// stretch of the chapter it would change is shown with each change's old
// sentences struck through and its new ones marked, each with its own
// 采纳 / 拒绝. A bar above the text counts what is decided and offers 撤销
// (also Ctrl+Z: back to the state before the last decision), 全部采纳 (the
// whole proposal through its usual accept path) and 按所选写入 (the text as
// decided, changes not yet decided left as they were).
//
// The decisions live here only; nothing reaches the chapter until the author
// writes them (a snapshot of the text before first, and the editor offers
// 撤销写入 while its text is still what the review wrote). The pieces are laid out as the text area is (same type,
// padding and indent), so the scroll area keeps its place.
import { useCallback, useMemo, useState, type ReactNode } from 'react';
import { allTaken, changeCount, reviewedText, reviewPieces, type Decision, type Decisions, type ReviewPiece } from '../../editor/review';

/** What a view reviewed in the chapter's place takes from the editor. */
export interface InPlaceProps {
  chapterId: string;
  content: string;
  style: React.CSSProperties;
  className: string;
  /** Writes the chapter's text as reviewed (a snapshot of the text before first). */
  write: (text: string) => Promise<void>;
}

export interface ReviewState {
  pieces: ReviewPiece[];
  decisions: Decisions;
  decide: (index: number, d: Decision) => void;
  undo: () => void;
  canUndo: boolean;
  /** The stretch's text as decided (undecided changes keep their old text). */
  text: () => string;
  everyTaken: boolean;
  taken: number;
  left: number;
  total: number;
}

/**
 * The review of `before` → `after`, with its decisions and their history;
 * another pair of texts starts a fresh review.
 */
export function useReview(before: string, after: string): ReviewState {
  const pieces = useMemo(() => reviewPieces(before, after), [before, after]);
  const [state, setState] = useState<{ pieces: ReviewPiece[]; history: Decisions[] }>({ pieces, history: [{}] });
  const history = state.pieces === pieces ? state.history : [{}];
  const decisions = history[history.length - 1];
  const decide = useCallback(
    (index: number, d: Decision) =>
      setState((s) => {
        const h = s.pieces === pieces ? s.history : [{}];
        return { pieces, history: [...h, { ...h[h.length - 1], [index]: d }] };
      }),
    [pieces],
  );
  const undo = useCallback(
    () => setState((s) => (s.pieces === pieces && s.history.length > 1 ? { pieces, history: s.history.slice(0, -1) } : s)),
    [pieces],
  );
  const values = Object.values(decisions);
  return {
    pieces,
    decisions,
    decide,
    undo,
    canUndo: history.length > 1,
    text: () => reviewedText(pieces, decisions),
    everyTaken: allTaken(pieces, decisions),
    taken: values.filter((v) => v === 'taken').length,
    left: values.filter((v) => v === 'left').length,
    total: changeCount(pieces),
  };
}

/** Ctrl+Z (⌘Z) on the review goes back one decision. */
export function undoKey(review: ReviewState) {
  return (e: React.KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === 'z') {
      e.preventDefault();
      review.undo();
    }
  };
}

/** The counts and the whole-review actions. */
export function ReviewBar({ review, takeAll, write, extra }: { review: ReviewState; takeAll: () => void; write: () => void; extra?: ReactNode }) {
  const open = review.total - review.taken - review.left;
  return (
    <div className="qn-review-bar" data-testid="review-bar" contentEditable={false}>
      <span className="qn-small" data-testid="review-counts">
        {review.total} 处改动 · 已采纳 {review.taken} · 已拒绝 {review.left}
        {open > 0 && open < review.total ? ` · 待定 ${open}` : ''}
      </span>
      <span className="qn-spacer" />
      <button type="button" className="qn-btn" disabled={!review.canUndo} title="撤回上一次采纳或拒绝（Ctrl+Z）" onClick={review.undo}>
        撤销
      </button>
      <button type="button" className="qn-btn" disabled={review.taken === 0 || review.everyTaken} title="只写入已采纳的改动，其余保持原文（写入前自动存快照）" onClick={write}>
        按所选写入
      </button>
      <button type="button" className="qn-btn qn-btn-primary" onClick={takeAll}>
        全部采纳
      </button>
      {extra}
    </div>
  );
}

/** The pieces: kept text plain, each change struck and marked with its own choice. */
export function ReviewPieces({ review, newTestId }: { review: ReviewState; newTestId?: string }) {
  return (
    <>
      {review.pieces.map((p, i) => {
        if (p.kind === 'same') return <span key={i}>{p.text}</span>;
        const d = review.decisions[p.index];
        if (d === 'taken') {
          return (
            <ins key={i} className="qn-review-taken" data-testid="review-taken">
              {p.next}
            </ins>
          );
        }
        if (d === 'left') return <span key={i}>{p.old}</span>;
        // The decided change loses its buttons: the review keeps the focus (Ctrl+Z, scrolling keys).
        const choose = (e: React.MouseEvent<HTMLElement>, choice: Decision) => {
          e.currentTarget.closest<HTMLElement>('.qn-text-composed')?.focus({ preventScroll: true });
          review.decide(p.index, choice);
        };
        return (
          <span key={i} className="qn-review-change" data-testid="review-change">
            {p.old ? <del className="qn-pending-old">{p.old}</del> : null}
            {p.next ? (
              <ins className="qn-pending-inline" data-testid={newTestId}>
                {p.next}
              </ins>
            ) : null}
            <span className="qn-review-choice" contentEditable={false}>
              <button type="button" className="qn-review-btn" aria-label="采纳此处" title="采纳此处改动" onClick={(e) => choose(e, 'taken')}>
                ✓
              </button>
              <button type="button" className="qn-review-btn" aria-label="拒绝此处" title="保留原文" onClick={(e) => choose(e, 'left')}>
                ✕
              </button>
            </span>
          </span>
        );
      })}
    </>
  );
}
