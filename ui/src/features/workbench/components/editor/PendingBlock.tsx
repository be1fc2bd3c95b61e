// The generated text not yet accepted, shown in the editor after the
// chapter's text in its own style, with its controls: stop while it
// streams; accept (through the same apply path as the panel, so the
// snapshot rules hold), compare, review sentence by sentence in the text
// (GenerationReview) or set aside when done. It follows the
// stream while the author stays at the end of the text. A consistency
// finding located inside it is marked.
import { memo, useLayoutEffect, useRef, useState } from 'react';
import { useBook } from '../../../../shared/book';
import { countWords } from '../../../../shared/countWords';
import { CompareDialog } from '../panel/CompareDialog';
import { adoptPartial, applyGeneration, stopTask } from '../../store/generationActions';
import { usePipeline } from '../../store/pipelineStore';
import { workbenchUi } from '../../store/workbenchUi';
import { pendingGeneration } from '../../editor/pending';
import { useThrottledTask } from '../../editor/throttledTask';

export interface PendingProps {
  chapterId: string;
  chapterEmpty: boolean;
  /** A located finding inside the pending text, [start, end). */
  mark: [number, number] | null;
  /** Whether the view should keep the end in sight (the author is at the end). */
  following: () => boolean;
  scrollToEnd: () => void;
}

// Memoised: a keystroke in the text above never re-renders the block.
export const PendingGenerationBlock = memo(function PendingGenerationBlock({ chapterId, chapterEmpty, mark, following, scrollToEnd }: PendingProps) {
  const projectId = useBook((s) => s.currentProjectId);
  const g = usePipeline((s) => s.generation);
  const task = useThrottledTask('generation');
  const dismissed = workbenchUi((s) => s.dismissedGeneration);
  const reviewing = workbenchUi((s) => s.reviewingGeneration);
  const [compare, setCompare] = useState(false);
  const markRef = useRef<HTMLElement>(null);
  const p = pendingGeneration(g, task, projectId, chapterId);
  // Under review the result is shown in the text itself.
  const shown = p !== null && p.key !== dismissed && !(p.done && p.key === reviewing);
  // Counted by the rule of every "N 字" (the editor's and the list's count).
  const words = shown ? countWords(p.text) : 0;

  useLayoutEffect(() => {
    if (shown && p.running && following()) scrollToEnd();
  });
  useLayoutEffect(() => {
    markRef.current?.scrollIntoView({ block: 'center' });
  }, [mark]);

  if (!shown) return null;
  const text = p.text;
  // The block leaves at once; it comes back if the write is refused.
  const accept = (mode: 'replace' | 'append') => {
    workbenchUi.setState({ dismissedGeneration: p.key });
    void applyGeneration(mode).then((ok) => {
      if (!ok && workbenchUi.getState().dismissedGeneration === p.key) workbenchUi.setState({ dismissedGeneration: null });
    });
  };
  const m = mark && mark[1] <= text.length ? mark : null;
  return (
    <section className="qn-pending" data-testid="pending-block" aria-label="待采纳的生成内容">
      <div className="qn-pending-head">
        <span className="qn-pending-tag">{p.running ? '生成中' : p.done ? '待采纳' : '已中止'}</span>
        <span className="qn-small qn-muted" data-testid="pending-words">
          {words} 字{p.running ? '…' : ''}
        </span>
        <span className="qn-spacer" />
        {p.running ? (
          <button type="button" className="qn-btn qn-danger" onClick={() => void stopTask('generation')}>
            中止
          </button>
        ) : null}
      </div>
      <div className="qn-pending-text" data-testid="pending-text">
        {m ? (
          <>
            {text.slice(0, m[0])}
            <mark ref={markRef} className="qn-pending-mark">
              {text.slice(m[0], m[1])}
            </mark>
            {text.slice(m[1])}
          </>
        ) : (
          text
        )}
        {p.running ? <span className="qn-pending-caret" aria-hidden="true" /> : null}
      </div>
      {!p.running ? (
        <div className="qn-pending-actions">
          {p.done ? (
            chapterEmpty ? (
              <button type="button" className="qn-btn qn-btn-primary" onClick={() => accept('replace')}>
                采纳
              </button>
            ) : (
              <>
                <button type="button" className="qn-btn qn-btn-primary" title="把这段接在正文末尾" onClick={() => accept('append')}>
                  采纳并追加
                </button>
                <button type="button" className="qn-btn" title="用这段换掉整章正文（换前自动存快照）" onClick={() => accept('replace')}>
                  采纳并替换全文
                </button>
                <button
                  type="button"
                  className="qn-btn"
                  title="在正文中逐句标出改动，一处处采纳或拒绝"
                  onClick={() => workbenchUi.setState({ reviewingGeneration: p.key })}
                >
                  逐句审阅
                </button>
                <button type="button" className="qn-btn" onClick={() => setCompare(true)}>
                  全屏对比
                </button>
              </>
            )
          ) : text.trim() ? (
            <button type="button" className="qn-btn qn-btn-primary" onClick={() => void adoptPartial()}>
              保留已生成的部分
            </button>
          ) : null}
          <button
            type="button"
            className="qn-btn"
            title="从正文中移走这段（右侧面板仍保留结果）"
            onClick={() => workbenchUi.setState({ dismissedGeneration: p.key })}
          >
            舍弃
          </button>
        </div>
      ) : null}
      {compare && g?.chapterId ? (
        <CompareDialog chapterId={g.chapterId} title={g.chapterTitle} result={text} close={() => setCompare(false)} />
      ) : null}
    </section>
  );
});
