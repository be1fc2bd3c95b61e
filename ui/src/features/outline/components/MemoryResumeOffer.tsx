// The offer to finish a memory build left paused or cut off by a restart,
// at the top of the outline (a long book's outline has hundreds of rows
// above its memory section). The run is read again whenever the book's
// memory job changes state, so the offer leaves once the build finishes,
// wherever it was finished.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { MEMORY_KIND, taskForProject, useTasks } from '../../../shared/tasks';
import { useBook } from '../../../shared/book';
import type { MemoryRun } from '../../../shared/answers';
import { memoryRun } from '../api';

/** The open book's paused memory build, or null. */
export function usePausedMemoryRun(): MemoryRun | null {
  const pid = useBook((s) => s.currentProjectId);
  const job = useTasks((s) => taskForProject(s.byKind[MEMORY_KIND], pid));
  const jobState = job ? `${job.id}:${job.status}` : '';
  const [run, setRun] = useState<MemoryRun | null>(null);
  useEffect(() => {
    let live = true;
    if (!pid) setRun(null);
    else
      memoryRun(pid)
        .then((r) => live && setRun(r?.status === 'paused' ? r : null))
        .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [pid, jobState]);
  return run;
}

export function MemoryResumeOffer({ run }: { run: MemoryRun | null }) {
  const navigate = useNavigate();
  if (!run) return null;
  const done = run.next - run.segmentFrom;
  const total = run.total - run.segmentFrom;
  return (
    <div className="qn-notice qn-memory-offer" role="status" data-testid="memory-resume-offer">
      <span>上次的记忆建立没有完成，还有 {total - done} 章待建立。</span>
      <button type="button" className="qn-btn qn-btn-primary" onClick={() => navigate('/memory')}>
        继续建立记忆（已完成 {done}/{total} 章）…
      </button>
    </div>
  );
}
