// A local rewrite shown where it goes: the chapter's text with the
// selected passage struck through and the rewritten text after it in the
// pending style, with stop, accept (the editor applies it through the
// usual path, snapshot first) and discard at the block. The text is read
// only while a rewrite waits; the author's edits stay in the text area.
import { forwardRef } from 'react';
import { useApp } from '../../../../app/store';
import { clearRewrite, applyRewriteResult, stopTask } from '../../api/generation';
import { label, MODE_LABELS } from '../panel/labels';
import { usePipeline } from '../../store/pipelineStore';
import { pendingRewrite } from '../../editor/pending';
import { useThrottledTask } from '../../editor/throttledTask';

export const RewriteInPlace = forwardRef<HTMLDivElement, { chapterId: string; content: string; style: React.CSSProperties }>(
  function RewriteInPlace({ chapterId, content, style }, ref) {
    const projectId = useApp((s) => s.currentProjectId);
    const r = usePipeline((s) => s.rewrite);
    const task = useThrottledTask('rewrite');
    const p = pendingRewrite(r, task, projectId, chapterId, content.length);
    if (!p) return null;
    return (
      <div ref={ref} className="qn-text qn-text-composed" style={style} data-testid="rewrite-in-place">
        {content.slice(0, p.start)}
        <del className="qn-pending-old">{content.slice(p.start, p.end)}</del>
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
