// A local rewrite shown where it goes: the chapter's text with the
// selected passage struck through and the rewritten text after it in the
// pending style while it streams, with stop at the block. Once done it is
// reviewed sentence by sentence in place (ReviewInPlace): each change taken
// or left on its own, 撤销 / Ctrl+Z, and 采纳改写 (the whole result through
// the usual apply path, snapshot first) or 舍弃 at the block. The text is
// read only while a rewrite waits; the author's edits stay in the text area.
//
// It is laid out as the text area is (same type, padding and indent), so
// the scroll area keeps its place when it takes the text area's; it takes
// the keyboard focus (PgDn, Ctrl+End scroll it) and brings the rewritten
// passage into view once when it appears.
import { forwardRef, useLayoutEffect, useRef } from 'react';
import { ReviewBar, ReviewPieces, undoKey, useReview, type InPlaceProps as Props } from './ReviewInPlace';
import { useBook } from '../../../../shared/book';
import { clearRewrite, applyRewriteResult, stopTask } from '../../store/generationActions';
import { label, MODE_LABELS } from '../panel/labels';
import { usePipeline } from '../../store/pipelineStore';
import { pendingRewrite } from '../../editor/pending';
import { useThrottledTask } from '../../editor/throttledTask';


export const RewriteInPlace = forwardRef<HTMLDivElement, Props>(
  function RewriteInPlace({ chapterId, content, style, className, write }, ref) {
    const projectId = useBook((s) => s.currentProjectId);
    const r = usePipeline((s) => s.rewrite);
    const task = useThrottledTask('rewrite');
    const p = pendingRewrite(r, task, projectId, chapterId, content.length);
    const oldRef = useRef<HTMLSpanElement>(null);
    const shown = p !== null;
    // Reviewed once done; while it streams there is nothing to compare yet.
    const review = useReview(p?.done ? content.slice(p.start, p.end) : '', p?.done ? p.text : '');
    useLayoutEffect(() => {
      const old = oldRef.current;
      if (!shown || !old) return;
      (old.closest('[data-testid="rewrite-in-place"]') as HTMLElement | null)?.focus({ preventScroll: true });
      const scroller = old.closest('.qn-text-scroll');
      if (!scroller) return;
      const view = scroller.getBoundingClientRect();
      const at = old.getBoundingClientRect();
      if (at.top < view.top || at.bottom > view.bottom) old.scrollIntoView({ block: 'center' });
    }, [shown]);
    if (!p) return null;
    const controls = (
      <span className="qn-pending-controls" contentEditable={false}>
        <span className="qn-pending-tag">{label(MODE_LABELS, p.mode)}</span>
        {p.running ? (
          <button type="button" className="qn-btn qn-danger" onClick={() => void stopTask('rewrite')}>
            中止
          </button>
        ) : (
          <>
            <button type="button" className="qn-btn qn-btn-primary" onClick={() => void applyRewriteResult()}>
              采纳改写
            </button>
            <button type="button" className="qn-btn" onClick={() => void clearRewrite()}>
              舍弃
            </button>
          </>
        )}
      </span>
    );
    const writeChosen = async () => {
      await write(content.slice(0, p.start) + review.text() + content.slice(p.end));
      await clearRewrite();
    };
    // One element while it streams and while it is reviewed, so the focus stays.
    return (
      <div
        ref={ref}
        className={`${className} qn-text-composed`}
        style={style}
        data-testid="rewrite-in-place"
        tabIndex={-1}
        onKeyDown={p.done ? undoKey(review) : undefined}
      >
        {p.done ? <ReviewBar review={review} takeAll={() => void applyRewriteResult()} write={() => void writeChosen()} /> : null}
        {content.slice(0, p.start)}
        <span ref={oldRef}>
          {p.done ? (
            <ReviewPieces review={review} newTestId="pending-rewrite" />
          ) : (
            <>
              <del className="qn-pending-old">{content.slice(p.start, p.end)}</del>
              <span className="qn-pending-inline" data-testid="pending-rewrite">
                {p.text}
                <span className="qn-pending-caret" aria-hidden="true" />
              </span>
            </>
          )}
        </span>
        {controls}
        {content.slice(p.end)}
      </div>
    );
  },
);
