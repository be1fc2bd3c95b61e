// A local rewrite shown where it goes: the chapter's text with the
// selected passage struck through and the rewritten text after it in the
// pending style, with stop, accept (the editor applies it through the
// usual path, snapshot first) and discard at the block. The text is read
// only while a rewrite waits; the author's edits stay in the text area.
//
// It is laid out as the text area is (same type, padding and indent), so
// the scroll area keeps its place when it takes the text area's; it takes
// the keyboard focus (PgDn, Ctrl+End scroll it) and brings the rewritten
// passage into view once when it appears.
import { forwardRef, useLayoutEffect, useRef } from 'react';
import { useBook } from '../../../../shared/book';
import { clearRewrite, applyRewriteResult, stopTask } from '../../store/generationActions';
import { label, MODE_LABELS } from '../panel/labels';
import { usePipeline } from '../../store/pipelineStore';
import { pendingRewrite } from '../../editor/pending';
import { useThrottledTask } from '../../editor/throttledTask';

interface Props {
  chapterId: string;
  content: string;
  style: React.CSSProperties;
  className: string;
}

export const RewriteInPlace = forwardRef<HTMLDivElement, Props>(
  function RewriteInPlace({ chapterId, content, style, className }, ref) {
    const projectId = useBook((s) => s.currentProjectId);
    const r = usePipeline((s) => s.rewrite);
    const task = useThrottledTask('rewrite');
    const p = pendingRewrite(r, task, projectId, chapterId, content.length);
    const oldRef = useRef<HTMLModElement>(null);
    const shown = p !== null;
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
    return (
      <div ref={ref} className={`${className} qn-text-composed`} style={style} data-testid="rewrite-in-place" tabIndex={-1}>
        {content.slice(0, p.start)}
        <del ref={oldRef} className="qn-pending-old">
          {content.slice(p.start, p.end)}
        </del>
        <span className="qn-pending-inline" data-testid="pending-rewrite">
          {p.text}
          {p.running ? <span className="qn-pending-caret" aria-hidden="true" /> : null}
        </span>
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
        {content.slice(p.end)}
      </div>
    );
  },
);
