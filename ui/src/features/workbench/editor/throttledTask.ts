// A job's live state for views that show streamed text: re-read at most
// every `ms` while text streams in, so a stream of small pieces costs the
// page a few frames a second instead of one per piece (typing in the text
// stays smooth while a generation streams into the same chapter).
import { useEffect, useState } from 'react';
import { useTasks, type TaskState } from '../../../shared/tasks';

export function useThrottledTask(kind: string, ms = 200): TaskState | undefined {
  const [, bump] = useState(0);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let status = useTasks.getState().byKind[kind]?.status;
    const off = useTasks.subscribe((s) => {
      const t = s.byKind[kind];
      // A change of state (start, end) shows at once; streamed text in batches.
      if (t?.status !== status) {
        status = t?.status;
        if (timer) clearTimeout(timer);
        timer = null;
        bump((n) => n + 1);
        return;
      }
      if (timer) return;
      timer = setTimeout(() => {
        timer = null;
        bump((n) => n + 1);
      }, ms);
    });
    return () => {
      off();
      if (timer) clearTimeout(timer);
    };
  }, [kind, ms]);
  return useTasks.getState().byKind[kind];
}
