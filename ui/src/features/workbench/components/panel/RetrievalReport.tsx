// The earlier passages a generation's context carries: which search found
// them (关键词 / 向量 / 混合) and, per passage, its chapter and a snippet that
// opens the passage in its chapter.
import { setCurrentChapter, useBook } from '../../../../shared/book';
import { requestRange } from '../../../../shared/editorEvents';
import type { RetrievalDebug } from '../../store/pipelineStore';

type Passage = RetrievalDebug['passages'][number];

function openPassage(p: Passage): void {
  if (p.to > p.from) requestRange({ chapterId: p.chapterId, start: p.from, end: p.to });
  if (useBook.getState().currentChapterId !== p.chapterId) setCurrentChapter(p.chapterId);
}

export function RetrievalReport({ r }: { r: RetrievalDebug }) {
  return (
    <div data-testid="retrieval-report">
      <div>
        前文片段检索：{r.label ? `${r.label}，命中 ${r.passages.length} 段` : '未运行'}
      </div>
      {r.note ? <div className="qn-muted">{r.note}</div> : null}
      {r.passages.length > 0 ? (
        <ul className="qn-plain-list">
          {r.passages.map((p, i) => (
            <li key={i}>
              <button
                type="button"
                className="qn-link"
                data-testid="retrieval-passage"
                title="在该章中打开此片段"
                onClick={() => openPassage(p)}
              >
                {p.seqNo ? `第${p.seqNo}章` : ''}《{p.title}》
              </button>
              ：{p.snippet}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
