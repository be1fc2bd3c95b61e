// The generation job in the panel: start and stop, progress with elapsed
// time, the context report, the streamed text or result, apply, polish and
// the consistency warnings. Model text is shown as text, never as HTML.
import { useEffect, useState } from 'react';
import { countWords } from '../../../../shared/countWords';
import { showAlert } from '../../../../shared/dialogs';
import { useTasks } from '../../../../shared/tasks';
import { useBook } from '../../../../shared/book';
import { getActiveProvider, useModels } from '../../../../shared/models';
import { useStyles } from '../../../../shared/styles';
import { locateRequest } from '../../../../shared/editorEvents';
import { adoptPartial, applyGeneration, polishResult, startGeneration, stopTask } from '../../store/generationActions';
import { CompareDialog } from './CompareDialog';
import { RetrievalReport } from './RetrievalReport';
import { elapsedNote, label, PROGRESS_LABELS, SEVERITY_LABELS } from './labels';
import { usePipeline } from '../../store/pipelineStore';
import { workbenchUi } from '../../store/workbenchUi';
import { generationKey } from '../../editor/pending';
import { useThrottledTask } from '../../editor/throttledTask';

function useNow(on: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!on) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [on]);
  return now;
}

function styleHasExcerpts(): boolean {
  const s = useStyles.getState();
  const style = s.styles.find((x) => x.id === s.activeStyleId);
  const ex = style?.excerpts;
  if (Array.isArray(ex)) return ex.length > 0;
  if (typeof ex === 'string') {
    try {
      const v = JSON.parse(ex);
      return Array.isArray(v) && v.length > 0;
    } catch {
      return false;
    }
  }
  return false;
}

export function GenerationCard({ chapterId }: { chapterId: string | null }) {
  const projectId = useBook((s) => s.currentProjectId);
  const projects = useBook((s) => s.projects);
  const configured = useModels((s) => getActiveProvider(s) !== null);
  useStyles((s) => s.activeStyleId);
  const g = usePipeline((s) => s.generation);
  const task = useThrottledTask('generation', 250);
  const polish = useTasks((s) => s.byKind.style_polish);
  const [compare, setCompare] = useState(false);
  const running = task?.status === 'running' || Boolean(g?.running);
  const now = useNow(running);
  const polishing = polish?.status === 'running';

  // A failed polish is told once, when it ends.
  const [seenPolish, setSeenPolish] = useState<string | null>(null);
  useEffect(() => {
    if (polish && polish.status === 'failed' && polish.id !== seenPolish) {
      setSeenPolish(polish.id);
      void showAlert(`风格润色失败：${polish.error ?? ''}`);
    }
  }, [polish, seenPolish]);

  const mine = g && g.projectId === projectId && !g.hidden;
  const otherProject = g && g.projectId && g.projectId !== projectId;
  const otherTitle = otherProject ? (projects.find((p) => p.id === g.projectId)?.title ?? '其他项目') : '';
  const progress = (task?.status === 'running' ? task.progress : null) as { state?: string; message?: string } | null;
  const state = progress?.state ?? g?.progress?.state;
  const message = progress?.message ?? g?.progress?.message ?? '';
  const stream = running && task && task.projectId === projectId ? task.text : (g?.stream ?? '');
  const result = mine ? (g.result ?? null) : null;
  const debug = g?.progress?.pkg?.debug;
  const conflicts = mine ? (g.conflicts ?? []) : [];
  // The editor shows this chapter's generated text itself (unless the author set it aside there).
  const dismissed = workbenchUi((s) => s.dismissedGeneration);
  const inEditor = Boolean(mine && chapterId && g.chapterId === chapterId && generationKey(g) !== dismissed);

  let buttonText: React.ReactNode = '生成本章';
  let buttonTitle: string | undefined;
  if (running && g?.chapterId === chapterId && g?.projectId === projectId) {
    buttonText = (
      <>
        <span className="qn-spinner" /> {label(PROGRESS_LABELS, state)}…
      </>
    );
  } else if (running) {
    buttonText = '后台生成中…';
    buttonTitle = `正在后台生成：${g?.chapterTitle ?? ''}`;
  }

  return (
    <div className="qn-gen">
      <div className="qn-row">
        <button
          type="button"
          className="qn-btn qn-btn-primary qn-btn-block"
          disabled={!chapterId || running || !configured}
          title={buttonTitle}
          onClick={() => chapterId && void startGeneration(chapterId)}
        >
          {buttonText}
        </button>
        {running ? (
          <button type="button" className="qn-btn qn-danger" onClick={() => void stopTask('generation')}>
            停止
          </button>
        ) : null}
      </div>
      {running && otherProject ? (
        <p className="qn-small qn-muted">
          后台任务来自项目「{otherTitle}」：正在生成《{g?.chapterTitle}》。与本项目无关，已隐藏其内容。可点「停止」取消。
        </p>
      ) : null}
      {running && !otherProject && g?.chapterId !== chapterId ? (
        <p className="qn-small qn-muted">正在后台生成《{g?.chapterTitle}》，切换页面不会中断。可点「停止」取消。</p>
      ) : null}
      {message ? (
        <p className={`qn-small ${state === 'error' ? 'qn-danger' : 'qn-muted'}`} data-testid="gen-progress">
          {message}
          {running && g?.startedAt ? elapsedNote(g.startedAt, now, state, countWords(stream)) : null}
        </p>
      ) : null}
      {debug?.sections ? (
        <details className="qn-small">
          <summary>上下文构成（约 {debug.totalTokens ?? 0} 词元）</summary>
          <ul className="qn-plain-list">
            {debug.sections.map((s, i) => (
              <li key={i}>
                {s.label}：{s.tokens} 词元{s.trimmed ? '（已裁剪）' : ''}
              </li>
            ))}
          </ul>
          {debug.retrieval ? <RetrievalReport r={debug.retrieval} /> : null}
        </details>
      ) : null}
      {otherProject && (g.running || g.hasResult || g.hasStream) ? (
        <p className="qn-small qn-muted">
          {g.running ? '生成中' : g.hasResult ? '有已完成的结果' : '有历史内容'}——属于项目「{otherTitle}」，为避免剧情串台，此处不显示。切回该项目即可查看与应用。
        </p>
      ) : null}
      {!otherProject ? (
        <>
          {!running && !result && stream.trim() ? (
            <button type="button" className="qn-btn" onClick={() => void adoptPartial()}>
              使用已生成的部分（{countWords(stream)} 字）
            </button>
          ) : null}
          {(stream || result) && inEditor ? (
            <p className="qn-small qn-muted" data-testid="gen-in-editor">
              生成内容显示在正文末尾（{countWords(result ?? stream)} 字，{running ? '生成中' : '待采纳'}），可在正文中采纳或舍弃。
            </p>
          ) : stream || result ? (
            <>
              {g?.chapterId && g.chapterId !== chapterId ? <p className="qn-small">以下为《{g.chapterTitle}》的生成内容：</p> : null}
              <div className="qn-gen-text" data-testid="gen-text">
                {result ?? stream}
              </div>
            </>
          ) : null}
          {result !== null && !running ? (
            <div className="qn-row qn-wrap">
              {styleHasExcerpts() ? (
                <button type="button" className="qn-btn" disabled={polishing} onClick={() => void polishResult().catch(() => undefined)}>
                  {polishing ? '风格润色中…（篇幅越长越慢，请稍候）' : '风格润色（按范文片段微调措辞节奏）'}
                </button>
              ) : null}
              <button type="button" className="qn-btn qn-btn-primary" title="写入生成目标章节" onClick={() => void applyGeneration('replace')}>
                替换正文
              </button>
              <button type="button" className="qn-btn" title="写入生成目标章节末尾" onClick={() => void applyGeneration('append')}>
                追加到末尾
              </button>
              <button type="button" className="qn-btn" title="并排查看当前正文与生成结果" onClick={() => setCompare(true)}>
                全屏对比后替换
              </button>
            </div>
          ) : null}
          {conflicts.length > 0 && !running ? (
            <div className="qn-warnbox">
              <strong>一致性警告（{conflicts.length}）</strong>
              {conflicts.map((c, i) => {
                const where = c.location?.trim();
                return (
                  <div
                    key={i}
                    className={where ? 'qn-warn-row qn-clickable' : 'qn-warn-row'}
                    title={where ? '点击在正文中定位该位置' : undefined}
                    onClick={where ? () => locateRequest.emit({ phrase: c.location ?? '' }) : undefined}
                  >
                    [{c.source || '复核'}·{label(SEVERITY_LABELS, c.severity)}] {c.issue}
                    {c.location ? `（位置：${c.location}）` : ''}
                  </div>
                );
              })}
              <div className="qn-small qn-muted">仅「高」级问题会触发自动重写；中/低级问题为警告，请自行判断。</div>
            </div>
          ) : null}
        </>
      ) : null}
      {compare && result !== null && g?.chapterId ? (
        <CompareDialog chapterId={g.chapterId} title={g.chapterTitle} result={result} close={() => setCompare(false)} />
      ) : null}
    </div>
  );
}
