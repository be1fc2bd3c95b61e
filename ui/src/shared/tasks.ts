// Background tasks as the core reports them: one job per kind. `hello`
// replaces the whole table (a reconnecting page catches up), `task` replaces
// one job, `delta` appends streamed text to the job it names.
import { create } from 'zustand';
import { CoreError, coreKind } from './bridge';
import { onEvent } from './events';
import type { TaskState, TaskStatus } from './answers';
export type { TaskState, TaskStatus };

/** The task kind of the memory build, which several screens follow. */
export const MEMORY_KIND = 'memory_build';

interface TasksState {
  byKind: Record<string, TaskState>;
}

export const useTasks = create<TasksState>(() => ({ byKind: {} }));

export function applyHello(tasks: TaskState[] | undefined): void {
  const byKind: Record<string, TaskState> = {};
  for (const t of tasks ?? []) if (t && t.kind) byKind[t.kind] = t;
  useTasks.setState({ byKind });
}

export function applyTask(t: TaskState | null): void {
  if (!t || !t.kind) return;
  useTasks.setState((s) => ({ byKind: { ...s.byKind, [t.kind]: t } }));
}

export function applyDelta(d: { taskId: string; kind: string; text: string } | null): void {
  if (!d || typeof d.text !== 'string') return;
  useTasks.setState((s) => {
    const t = s.byKind[d.kind];
    if (!t || t.id !== d.taskId) return s;
    return { byKind: { ...s.byKind, [d.kind]: { ...t, text: (t.text ?? '') + d.text } } };
  });
}

/**
 * The job of `kind` as the open book may see it: a job bound to another book
 * is neither shown nor applied while that book is not open.
 */
export function taskForProject(t: TaskState | undefined, currentProjectId: string | null): TaskState | undefined {
  if (!t) return undefined;
  return t.projectId === null || t.projectId === currentProjectId ? t : undefined;
}

export function isTaskRunning(kind: string): boolean {
  return useTasks.getState().byKind[kind]?.status === 'running';
}

/** Kinds of the jobs running now. */
export function runningKinds(): string[] {
  return Object.values(useTasks.getState().byKind)
    .filter((t) => t.status === 'running')
    .map((t) => t.kind);
}

/** Resolves with the job `id` of `kind` once it has ended (at once when it has). */
export function taskEnd(kind: string, id: string): Promise<TaskState> {
  return new Promise((resolve) => {
    const ended = (t: TaskState | undefined) => (t && t.id === id && t.status !== 'running' ? t : null);
    const now = ended(useTasks.getState().byKind[kind]);
    if (now) {
      resolve(now);
      return;
    }
    const off = useTasks.subscribe((s) => {
      const t = ended(s.byKind[kind]);
      if (!t) return;
      off();
      resolve(t);
    });
  });
}

/**
 * A failed or cancelled job's error as a thrown value: its message, and the
 * kind it ended with (a stale write "Conflict", a cut stream "Service" with
 * the text that had arrived), which callers decide by as for a command's.
 */
export function taskFailure(t: TaskState, fallback = '已取消'): CoreError {
  const kind = coreKind(t.errorKind) ?? (t.status === 'cancelled' ? 'Cancelled' : 'Other');
  return new CoreError(t.error || fallback, kind, t.partialText);
}

/** Wires the task table to the event stream; returns the unsubscriber. */
export function installTaskEvents(): () => void {
  const offs = [
    onEvent('hello', (d) => applyHello(d?.tasks)),
    onEvent('task', (d) => applyTask(d)),
    onEvent('delta', (d) => applyDelta(d)),
  ];
  return () => offs.forEach((f) => f());
}
