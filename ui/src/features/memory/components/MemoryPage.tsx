// "建立记忆": the open book's chapters read once by the model, in order —
// chapter summaries, retrieval passages, arc and book summaries and update
// proposals, as finalising them one by one would give. The author picks the
// range (the import hands over the chapters it wrote), sees what it will
// cost, confirms, follows the progress with the time left, pauses, resumes
// (also after a restart), stops, and retries the chapters that failed.
import { useCallback, useEffect, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { errorMessage } from '../../../shared/bridge';
import { showConfirm } from '../../../shared/dialogs';
import { taskForProject, useTasks } from '../../../shared/tasks';
import { refreshProjectData, useBook } from '../../../shared/book';
import {
  MEMORY_KIND,
  discardMemory,
  estimateMemory,
  memoryRun,
  pauseMemory,
  startMemory,
  stopMemory,
  type FailedChapter,
  type MemoryEstimate,
  type MemoryProgress,
  type MemoryRun,
} from '../api';
import { chapterName, formatDuration, formatTokens } from '../format';
import './memory.css';

function seqParam(v: string | null): number | null {
  if (v === null || v.trim() === '') return null;
  const n = Number(v);
  return Number.isInteger(n) && n > 0 ? n : null;
}

function EstimateFacts({ e }: { e: MemoryEstimate }) {
  // Arc summaries keep their name, and say what they are: runs of earlier
  // chapters, not the book's volumes (a 12-卷 book may get 43 of them).
  const roll = [e.calls.arc ? `卷摘要 ${e.calls.arc}（每段汇总数章早前内容，不按书中分卷）` : '', e.calls.book ? `全书摘要 ${e.calls.book}` : '']
    .filter(Boolean)
    .join('、');
  return (
    <dl className="qn-memory-facts" data-testid="memory-estimate">
      <dt>章节</dt>
      <dd>
        {e.chapters} 章{e.chapters > 0 ? `（第 ${e.fromSeq}–${e.toSeq} 章中有正文的）` : ''}
      </dd>
      <dt>模型调用</dt>
      <dd>
        {e.modelCalls} 次：摘要 {e.calls.summary}、提案提取 {e.calls.extraction}
        {roll ? `、${roll}` : ''}
        {e.calls.embedding ? `、向量 ${e.calls.embedding}` : ''}
      </dd>
      <dt>预计 Token</dt>
      <dd>
        输入约 {formatTokens(e.inputTokens)}，输出约 {formatTokens(e.outputTokens)}
        {e.cost?.cost != null ? `，约 ${e.cost.currency}${e.cost.cost.toFixed(2)}` : ''}
      </dd>
      {e.cost?.warning ? (
        <dd className="qn-small qn-danger" data-testid="memory-cost-warning">
          {e.cost.warning}
        </dd>
      ) : null}
      <dt>预计用时</dt>
      <dd>{formatDuration(e.seconds)}（一次只发一个请求，不会超出服务的频率限制）</dd>
    </dl>
  );
}

function FailedList({ failed, canRetry, onRetry }: { failed: FailedChapter[]; canRetry: boolean; onRetry: (ids: string[]) => void }) {
  if (failed.length === 0) return null;
  return (
    <div className="qn-memory-failed">
      <div className="qn-memory-failed-head">
        <strong>失败的章节（{failed.length}）</strong>
        {canRetry && failed.length > 1 ? (
          <button type="button" className="qn-link" onClick={() => onRetry(failed.map((f) => f.chapterId))}>
            全部重试
          </button>
        ) : null}
      </div>
      <ul>
        {failed.map((f, i) => (
          <li key={`${f.chapterId}-${i}`} data-testid="memory-failed">
            <span className="qn-memory-failed-name">{chapterName(f)}</span>
            <span className="qn-small qn-muted qn-memory-failed-error" title={f.error}>
              {f.error}
            </span>
            {canRetry ? (
              <button type="button" className="qn-link" onClick={() => onRetry([f.chapterId])}>
                重试
              </button>
            ) : null}
          </li>
        ))}
      </ul>
    </div>
  );
}

export function MemoryPage() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const pid = useBook((s) => s.currentProjectId);
  const project = useBook((s) => s.projects.find((p) => p.id === s.currentProjectId));
  const job = useTasks((s) => taskForProject(s.byKind[MEMORY_KIND], pid));
  const imported = params.get('imported');
  const [from, setFrom] = useState(params.get('from') ?? '');
  const [to, setTo] = useState(params.get('to') ?? '');
  const [markFinal, setMarkFinal] = useState(false);
  const [estimate, setEstimate] = useState<MemoryEstimate | null>(null);
  const [estimateError, setEstimateError] = useState('');
  const [run, setRun] = useState<MemoryRun | null>(null);
  const [busy, setBusy] = useState(false);

  const running = job?.status === 'running';
  const progress = (running ? job?.progress : null) as MemoryProgress | null;

  const loadRun = useCallback(async () => {
    if (!pid) return;
    try {
      setRun(await memoryRun(pid));
    } catch {
      setRun(null);
    }
  }, [pid]);

  // The stored run is read again whenever the job starts or ends.
  useEffect(() => {
    void loadRun();
  }, [loadRun, job?.status, job?.id]);

  // The book's records change as chapters are built (summaries, proposals).
  const jobStatus = job?.status;
  const jobId = job?.id;
  useEffect(() => {
    if (jobStatus && jobStatus !== 'running' && pid) void refreshProjectData(pid);
  }, [jobStatus, jobId, pid]);

  useEffect(() => {
    if (!pid) return;
    let live = true;
    const t = window.setTimeout(() => {
      estimateMemory(pid, seqParam(from), seqParam(to))
        .then((e) => {
          if (!live) return;
          setEstimate(e);
          setEstimateError('');
        })
        .catch((e) => live && setEstimateError(errorMessage(e)));
    }, 250);
    return () => {
      live = false;
      window.clearTimeout(t);
    };
  }, [pid, from, to, run?.status]);

  if (!pid || !project) {
    return (
      <div className="qn-page">
        <p className="qn-muted">请先在书架中打开一本书。</p>
      </div>
    );
  }

  const act = async (fn: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await fn();
    } catch {
      // the bridge has shown the failure
    } finally {
      setBusy(false);
      void loadRun();
    }
  };

  const onStart = async () => {
    if (!estimate || estimate.chapters === 0) return;
    const e = estimate;
    const replacing = run && run.status === 'paused' ? '上次暂停的任务将被放弃。' : '';
    const ok = await showConfirm(
      `为第 ${e.fromSeq}–${e.toSeq} 章（${e.chapters} 章）建立记忆？将调用模型约 ${e.modelCalls} 次，` +
        `输入约 ${formatTokens(e.inputTokens)}、输出约 ${formatTokens(e.outputTokens)} Token，预计${formatDuration(e.seconds)}。` +
        `${markFinal ? '这些章节将同时标记为定稿。' : ''}${replacing}${e.cost?.warning ? `\n${e.cost.warning}。` : ''}`,
    );
    if (!ok) return;
    await act(() => startMemory({ projectId: pid, fromSeq: seqParam(from), toSeq: seqParam(to), markFinal }));
  };

  const onRetry = (ids: string[]) => void act(() => startMemory({ projectId: pid, retry: ids }));
  const onStop = async () => {
    if (!(await showConfirm('停止建立记忆？已完成的章节会保留，剩下的章节不再处理。'))) return;
    await act(stopMemory);
  };
  const onDiscard = async () => {
    if (!(await showConfirm('放弃上次未完成的记忆建立？已完成的章节会保留。'))) return;
    await act(() => discardMemory(pid));
  };

  const paused = !running && run?.status === 'paused';
  const ended = !running && run && (run.status === 'done' || run.status === 'cancelled');
  const failed = (running ? progress?.failed : run?.failed) ?? [];
  const done = progress?.done ?? 0;
  const total = progress?.total ?? 0;
  const note = !running && job?.status === 'done' ? ((job.result as { note?: string | null } | null)?.note ?? null) : null;

  return (
    <div className="qn-page qn-memory">
      <div className="qn-page-head">
        <div>
          <h1 className="qn-page-title">建立记忆</h1>
          <div className="qn-muted">
            让模型把《{project.title}》的章节逐章读一遍：生成章节摘要、检索索引，逐层汇总卷/全书摘要，并把设定变化提取为提案——与逐章定稿相同。
          </div>
        </div>
        <button type="button" className="qn-btn" onClick={() => navigate(imported ? '/workspace' : '/outline')}>
          {imported ? '跳过，去写作' : '返回大纲'}
        </button>
      </div>

      {imported ? (
        <div className="qn-card qn-memory-imported" data-testid="memory-imported">
          已导入 {imported} 章。建立记忆后，续写时模型才能记得前面的剧情。
        </div>
      ) : null}

      {running && progress ? (
        <div className="qn-card qn-memory-running" data-testid="memory-progress">
          <div className="qn-memory-bar" role="progressbar" aria-valuemin={0} aria-valuemax={total} aria-valuenow={done}>
            <div style={{ width: `${total > 0 ? (100 * done) / total : 0}%` }} />
          </div>
          <div className="qn-memory-line">
            <span>
              {done} / {total} 章
            </span>
            {typeof progress.etaSeconds === 'number' && done < total ? (
              <span data-testid="memory-eta">剩余{formatDuration(progress.etaSeconds)}</span>
            ) : null}
            <span className="qn-muted">已生成提案 {progress.proposals ?? 0} 条</span>
          </div>
          <div className="qn-small qn-muted qn-memory-message">{progress.message}</div>
          <div className="qn-memory-actions">
            <button type="button" className="qn-btn" disabled={busy} onClick={() => void act(pauseMemory)}>
              暂停
            </button>
            <button type="button" className="qn-btn qn-danger" disabled={busy} onClick={() => void onStop()}>
              停止
            </button>
            <span className="qn-small qn-muted">暂停或停止会在当前章节完成后生效</span>
          </div>
        </div>
      ) : null}

      {paused && run ? (
        <div className="qn-card qn-memory-paused" data-testid="memory-paused">
          <div>
            {run.interrupted ? '上次的记忆建立因程序关闭而中断' : '记忆建立已暂停'}，已完成 {run.next - run.segmentFrom} /{' '}
            {run.total - run.segmentFrom} 章。
          </div>
          <div data-testid="memory-remaining">
            剩余 {Math.max(0, run.total - run.next)} 章，点「继续」从中断处接着建立；已完成的章节不会重做。
          </div>
          {note ? <div className="qn-small qn-danger">{note}</div> : null}
          {run.pauseReason && run.pauseReason !== note ? <div className="qn-small qn-danger" data-testid="memory-pause-reason">{run.pauseReason}</div> : null}
          <div className="qn-memory-actions">
            <button
              type="button"
              className="qn-btn qn-btn-primary"
              disabled={busy}
              onClick={() => void act(() => startMemory({ projectId: pid, resume: true }))}
            >
              继续
            </button>
            <button type="button" className="qn-btn" disabled={busy} onClick={() => void onDiscard()}>
              放弃
            </button>
          </div>
        </div>
      ) : null}

      {ended && run ? (
        <div className="qn-card qn-memory-ended" data-testid="memory-ended">
          <div>
            {run.status === 'done' ? '记忆建立完成' : '记忆建立已停止'}：成功 {run.built} 章，生成提案 {run.proposals} 条
            {run.failed.length ? `，失败 ${run.failed.length} 章` : ''}。
          </div>
          {run.proposals > 0 ? (
            <button type="button" className="qn-link" onClick={() => navigate('/workspace')}>
              去写作工作台审阅提案
            </button>
          ) : null}
        </div>
      ) : null}

      <FailedList failed={failed} canRetry={!!ended && !busy} onRetry={onRetry} />

      {/* While a build waits to be resumed, what remains is shown above
          instead: a new range and its full estimate come after 放弃. */}
      {!running && !paused ? (
        <div className="qn-card qn-memory-setup">
          <div className="qn-memory-range">
            <label>
              从第
              <input
                className="qn-input"
                aria-label="起始章"
                inputMode="numeric"
                placeholder="1"
                value={from}
                onChange={(e) => setFrom(e.target.value)}
              />
              章
            </label>
            <label>
              到第
              <input
                className="qn-input"
                aria-label="结束章"
                inputMode="numeric"
                placeholder="末"
                value={to}
                onChange={(e) => setTo(e.target.value)}
              />
              章
            </label>
            <label className="qn-memory-final">
              <input type="checkbox" checked={markFinal} onChange={(e) => setMarkFinal(e.target.checked)} />
              同时标记为定稿
            </label>
          </div>
          {estimateError ? <div className="qn-danger">估算失败：{estimateError}</div> : null}
          {estimate ? <EstimateFacts e={estimate} /> : <div className="qn-muted">正在估算…</div>}
          <div className="qn-memory-actions">
            <button
              type="button"
              className="qn-btn qn-btn-primary"
              disabled={busy || !estimate || estimate.chapters === 0}
              onClick={() => void onStart()}
            >
              开始建立记忆
            </button>
            {estimate && estimate.chapters === 0 ? <span className="qn-muted">所选范围内没有有正文的章节</span> : null}
          </div>
        </div>
      ) : null}
    </div>
  );
}
