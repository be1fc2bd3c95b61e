// The task strip at the foot of every page: one line with the most pressing
// background job (its progress and its stop, a paused memory build with
// 继续, or a finished job's notice), opening upwards into the whole list
// when there is more than one. Nothing is drawn while nothing runs, waits
// or has just finished; a job of the open book is left to its own page
// while that page is shown (the memory page, the writing room).
import { useEffect, useState } from 'react';
import { useLocation } from 'react-router';
import { dismiss, followTasks, pauseOrStop, resume, setExpanded, stripRows, useTaskStrip, type StripRow } from './taskStrip';
import { MEMORY_KIND } from '../shared/tasks';
import { useBook } from '../shared/book';

function RowActions({ row }: { row: StripRow }) {
  const [busy, setBusy] = useState(false);
  const act = (f: () => Promise<unknown>) => {
    setBusy(true);
    void f()
      .catch(() => undefined)
      .finally(() => setBusy(false));
  };
  if (row.state === 'running') {
    // An export or a backup runs inside its own call and cannot be stopped.
    if (row.kind === 'export' || row.kind === 'backup') return null;
    const memory = row.kind === MEMORY_KIND;
    return (
      <button type="button" className="qn-btn qn-strip-btn" disabled={busy} onClick={() => act(() => pauseOrStop(row.kind))}>
        {memory ? '暂停' : '停止'}
      </button>
    );
  }
  if (row.state === 'waiting' && row.projectId) {
    const pid = row.projectId;
    return (
      <button type="button" className="qn-btn qn-strip-btn qn-btn-primary" disabled={busy} onClick={() => act(() => resume(pid))}>
        继续
      </button>
    );
  }
  return (
    <button type="button" className="qn-strip-close" aria-label="关闭提示" title="关闭提示" onClick={() => dismiss(row.key)}>
      ×
    </button>
  );
}

function Row({ row }: { row: StripRow }) {
  return (
    <div className={`qn-strip-row qn-strip-${row.state}`} data-testid="task-row" data-kind={row.kind} data-state={row.state}>
      {row.state === 'running' ? <span className="qn-strip-spin" aria-hidden="true" /> : null}
      <span className="qn-strip-text" title={row.text}>
        {row.text}
      </span>
      {row.fraction !== undefined ? (
        <span className="qn-strip-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(row.fraction * 100)}>
          <span style={{ width: `${Math.round(row.fraction * 100)}%` }} />
        </span>
      ) : null}
      <RowActions row={row} />
    </div>
  );
}

export function TaskStrip() {
  const s = useTaskStrip();
  const path = useLocation().pathname;
  const projectId = useBook((b) => b.currentProjectId);
  useEffect(() => followTasks(), []);
  const rows = stripRows(s, { path, projectId });
  const expanded = s.expanded && rows.length > 1;
  if (rows.length === 0) return null;
  return (
    <div className="qn-strip" role="region" aria-label="后台任务" data-testid="task-strip">
      {expanded ? (
        <div className="qn-strip-list" data-testid="task-list">
          {rows.slice(1).map((r) => (
            <Row key={r.key} row={r} />
          ))}
        </div>
      ) : null}
      <div className="qn-strip-line">
        <Row row={rows[0]} />
        {rows.length > 1 ? (
          <button type="button" className="qn-strip-more" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
            {expanded ? '收起' : `全部 ${rows.length} 项`}
          </button>
        ) : null}
      </div>
    </div>
  );
}
