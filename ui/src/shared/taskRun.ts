// Runs one background job of the core and waits for its end: starts it with
// `start_<kind>` and resolves with the job's result once the event stream
// reports it done; a failed or cancelled job rejects with its error (its
// message and its kind, as a command's failure does).
import { invoke } from './bridge';
import type { ArgsOf, TaskKind } from './commands';
import { taskEnd, taskFailure } from './tasks';

export async function runTask<T = unknown, K extends TaskKind = TaskKind>(kind: K, args: ArgsOf<`start_${K}`>): Promise<T> {
  const started = await invoke(`start_${kind}`, args as never, { quiet: true });
  const end = started.status === 'running' ? await taskEnd(kind, started.id) : started;
  if (end.status === 'done') return end.result as T;
  throw taskFailure(end);
}
