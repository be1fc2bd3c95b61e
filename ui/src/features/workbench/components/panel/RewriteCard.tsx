// The local-rewrite job in the panel: its mode and instruction, the
// streamed text or result, stop, apply to the selection, discard.
import { countWords } from '../../../../shared/countWords';
import { useTasks } from '../../../../shared/tasks';
import { useBook } from '../../../../shared/book';
import { clearRewrite, applyRewriteResult, stopTask } from '../../store/generationActions';
import { label, MODE_LABELS } from './labels';
import { usePipeline } from '../../store/pipelineStore';

export function RewriteCard() {
  const projectId = useBook((s) => s.currentProjectId);
  const r = usePipeline((s) => s.rewrite);
  const task = useTasks((s) => s.byKind.rewrite);
  const running = task?.status === 'running' || Boolean(r?.running);
  if (!r || (!r.mode && !running && !r.hasResult && !r.error)) return null;
  const mode = label(MODE_LABELS, r.mode);
  if (r.hidden || (r.projectId && r.projectId !== projectId)) {
    return <div className="qn-card qn-small">局部{mode}任务来自其他项目，为避免剧情串台已隐藏内容；切回该项目可查看与应用。</div>;
  }
  const stream = running && task ? task.text : (r.stream ?? '');
  const result = r.result ?? null;
  return (
    <div className="qn-card qn-rewrite" data-testid="rewrite-card">
      <div className="qn-row">
        <strong>局部{mode}</strong>
        {r.instruction ? <span title={r.instruction} className="qn-ellipsis">「{r.instruction}」</span> : null}
        <span className="qn-spacer" />
        {running ? (
          <>
            <span className="qn-small">处理中…（已输出 {countWords(stream)} 字）</span>
            <button type="button" className="qn-btn qn-danger" onClick={() => void stopTask('rewrite')}>
              停止
            </button>
          </>
        ) : r.error ? (
          <>
            <span className="qn-danger qn-small">{r.error}</span>
            <button type="button" className="qn-link" onClick={() => void clearRewrite()}>
              关闭
            </button>
          </>
        ) : (
          <span className="qn-small">完成</span>
        )}
      </div>
      {result ?? stream ? <div className="qn-gen-text">{result ?? stream}</div> : null}
      {result !== null && !running ? (
        <div className="qn-row">
          <button type="button" className="qn-btn qn-btn-primary" title="替换前会自动保存当前正文为快照" onClick={() => void applyRewriteResult()}>
            替换到正文选区
          </button>
          <button type="button" className="qn-btn" onClick={() => void clearRewrite()}>
            放弃
          </button>
        </div>
      ) : null}
    </div>
  );
}
