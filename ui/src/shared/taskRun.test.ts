import { beforeEach, describe, expect, it } from 'vitest';
import { fakeCore } from '../test/fakeCore';
import { errorKind } from './bridge';
import { isStaleWrite } from './revisions';
import { runTask } from './taskRun';
import { applyHello, applyTask, type TaskState } from './tasks';

function job(status: TaskState['status'], extra: Partial<TaskState> = {}): TaskState {
  return { id: 'j1', kind: 'style_design', projectId: null, status, progress: null, text: '', result: null, error: null, startedAt: 1, endedAt: null, ...extra };
}

beforeEach(() => applyHello([]));

// A job's end reaches its caller as a command's failure would: the words the
// author reads, and the kind the page decides by.
describe('runTask', () => {
  it.each([
    ['a stale write', job('failed', { error: '【版本冲突】章节《一》已在别处修改', errorKind: 'Conflict' }), 'Conflict', ''],
    ['a cut stream', job('failed', { error: '[测试] 连接中断', errorKind: 'Service', partialText: '青石镇' }), 'Service', '青石镇'],
    ['a stop', job('cancelled', { error: '已取消', errorKind: 'Cancelled' }), 'Cancelled', ''],
    ['a core that names no kind', job('failed', { error: '坏了' }), 'Other', ''],
  ])('rejects %s with its kind', async (_name, end, kind, partialText) => {
    fakeCore({
      start_style_design: () => {
        queueMicrotask(() => applyTask(end));
        return job('running');
      },
    });
    const e = await runTask('style_design', { mode: 'quick', text: '冷峻' }).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(Error);
    expect((e as Error).message).toBe(end.error);
    expect(errorKind(e)).toBe(kind);
    expect(isStaleWrite(e)).toBe(kind === 'Conflict');
    expect((e as { partialText?: string }).partialText ?? '').toBe(partialText);
  });

  it('resolves with the result of a job that ended before its start was answered', async () => {
    fakeCore({ start_style_design: () => job('done', { result: { added: 2 } }) });
    await expect(runTask('style_design', { mode: 'quick', text: '冷峻' })).resolves.toEqual({ added: 2 });
  });
});
