// Runs one background job of the core and waits for its end: starts it with
// `start_<kind>` and resolves with the job's result once the event stream
// reports it done; a failed or cancelled job rejects with its error text.
import { invoke } from './bridge';
import type { ArgsOf, TaskKind } from './commands';
import { useTasks, type TaskState } from './tasks';

function ended(t: TaskState | undefined, id: string): TaskState | null {
  return t && t.id === id && t.status !== 'running' ? t : null;
}

export async function runTask<T = unknown, K extends TaskKind = TaskKind>(kind: K, args: ArgsOf<`start_${K}`>): Promise<T> {
  const started = await invoke(`start_${kind}`, args as never, { quiet: true });
  const id = started?.id;
  const finish = (t: TaskState): T => {
    if (t.status === 'done') return t.result as T;
    throw new Error(t.error || '已取消');
  };
  const now = ended(started, id) ?? ended(useTasks.getState().byKind[kind], id);
  if (now) return finish(now);
  return new Promise<T>((resolve, reject) => {
    const off = useTasks.subscribe((s) => {
      const t = ended(s.byKind[kind], id);
      if (!t) return;
      off();
      try {
        resolve(finish(t));
      } catch (e) {
        reject(e);
      }
    });
  });
}
