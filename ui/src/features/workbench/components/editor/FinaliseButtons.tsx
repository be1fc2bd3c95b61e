// "定稿本章" / "重新定稿" and the background finalisation note. The job
// gets the chapter as shown (its current text), not as last saved.
import { showConfirm } from '../../../../shared/dialogs';
import { useTasks } from '../../../../shared/tasks';
import { useBook } from '../../../../shared/book';
import { saver } from '../../../../shared/saver';
import { finaliseChapter } from '../../store/finaliseActions';

export interface FinaliseProps {
  chapterId: string;
  title: string;
  text: string;
  final: boolean;
}

export function FinaliseButtons({ chapterId, title, text, final }: FinaliseProps) {
  const projectId = useBook((s) => s.currentProjectId);
  const task = useTasks((s) => s.byKind.finalize);
  const running = task?.status === 'running';
  const progress = (task?.progress ?? null) as { chapterId?: string; chapterTitle?: string } | null;
  const forThis = running && progress?.chapterId === chapterId;
  const start = async (refinalize: boolean) => {
    if (!text.trim() || !projectId) return;
    const question = refinalize
      ? `重新定稿《${title}》？\n将按当前正文重新生成本章摘要、重建检索索引，并重新提取本章提案（本章旧版产生的待处理提案将自动作废）。`
      : `定稿《${title}》？将自动生成本章摘要并更新检索索引。`;
    if (!(await showConfirm(question))) return;
    await saver.flushAndWait(chapterId);
    await finaliseChapter(projectId, chapterId, refinalize, text);
  };
  return (
    <span className="qn-row">
      {running && !forThis ? (
        <span className="qn-muted qn-small" title="后台定稿进行中，切页不影响">
          <span className="qn-spinner" /> 《{progress?.chapterTitle ?? ''}》定稿中…
        </span>
      ) : null}
      {!running && task?.status === 'failed' ? (
        <span className="qn-danger qn-small" title={task.error ?? ''}>
          定稿失败
        </span>
      ) : null}
      {final ? (
        <button type="button" className="qn-btn" disabled={running} onClick={() => void start(true)}>
          重新定稿
        </button>
      ) : null}
      <button type="button" className="qn-btn qn-btn-primary" disabled={running || final} onClick={() => void start(false)}>
        {forThis ? (
          <>
            <span className="qn-spinner" /> 处理中…
          </>
        ) : final ? (
          '已定稿'
        ) : (
          '定稿本章'
        )}
      </button>
    </span>
  );
}
