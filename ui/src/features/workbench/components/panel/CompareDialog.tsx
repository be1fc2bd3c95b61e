// Side-by-side view of the target chapter's text and the generated result,
// full screen, with what the result deletes and inserts marked.
import { useEffect, useMemo, useState } from 'react';
import { countWords } from '../../../../shared/countWords';
import { Modal } from '../../../../shared/Modal';
import { diffStats, diffText } from '../../../../shared/textDiff';
import { DiffSide } from './DiffView';
import { shownEditorText } from '../../../../shared/saver';
import { applyGeneration } from '../../store/generationActions';
import { readChapter } from '../../../../shared/chapters';

export function CompareDialog({ chapterId, title, result, close }: { chapterId: string; title: string; result: string; close: () => void }) {
  const [current, setCurrent] = useState<string | null>(null);
  useEffect(() => {
    readChapter(chapterId)
      .then((c) => setCurrent(c?.content ?? shownEditorText(chapterId) ?? ''))
      .catch(() => setCurrent(shownEditorText(chapterId) ?? ''));
  }, [chapterId]);
  const runs = useMemo(() => (current === null ? null : diffText(current, result)), [current, result]);
  const stats = runs ? diffStats(runs) : null;
  const apply = (mode: 'replace' | 'append') => {
    close();
    void applyGeneration(mode);
  };
  return (
    <Modal
      open
      title={`生成结果对比 · 《${title}》`}
      width={Math.round(window.innerWidth * 0.96)}
      onClose={close}
      footer={
        <>
          <button type="button" className="qn-btn" onClick={close}>
            关闭
          </button>
          <button type="button" className="qn-btn" onClick={() => apply('append')}>
            追加到末尾
          </button>
          <button type="button" className="qn-btn qn-btn-primary" onClick={() => apply('replace')}>
            替换正文
          </button>
        </>
      }
    >
      {stats ? (
        <p className="qn-small qn-muted" data-testid="diff-stats">
          <ins className="qn-diff-ins">新增 {stats.inserted} 字</ins> · <del className="qn-diff-del">删除 {stats.deleted} 字</del>
        </p>
      ) : null}
      <div className="qn-compare">
        <div>
          <div className="qn-field-label">当前正文（{countWords(current ?? '')} 字）</div>
          {runs && current ? <DiffSide runs={runs} side="old" testId="compare-old" /> : <div className="qn-gen-text">{current === null ? '' : '（空）'}</div>}
        </div>
        <div>
          <div className="qn-field-label">AI 生成结果（{countWords(result)} 字）</div>
          {runs ? <DiffSide runs={runs} side="new" testId="compare-new" /> : <div className="qn-gen-text">{result}</div>}
        </div>
      </div>
    </Modal>
  );
}
