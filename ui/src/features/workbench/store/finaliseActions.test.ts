import { beforeEach, expect, it } from 'vitest';
import { fakeCore } from '../../../test/fakeCore';
import { useChapterConflicts } from '../../../shared/chapterConflicts';
import { applyHello, applyTask, type TaskState } from '../../../shared/tasks';
import { finaliseChapter } from './finaliseActions';

function job(status: TaskState['status'], extra: Partial<TaskState> = {}): TaskState {
  return { id: 'f1', kind: 'finalize', projectId: 'p1', status, progress: null, text: '', result: null, error: null, startedAt: 1, endedAt: null, ...extra };
}

beforeEach(() => {
  applyHello([]);
  useChapterConflicts.setState({ ids: [] });
});

// Only a finalisation refused as stale brings up the chapter's conflict
// dialog; any other failure is left to the note beside the buttons.
it.each([
  ['refused as stale', job('failed', { error: '【版本冲突】章节《一》已在别处修改', errorKind: 'Conflict' }), ['c1']],
  ['failed at the model service', job('failed', { error: '[测试] HTTP 500', errorKind: 'Service' }), []],
  ['done', job('done', { result: {} }), []],
])('a finalisation %s', async (_name, end, opened) => {
  fakeCore({
    start_finalize: () => {
      queueMicrotask(() => applyTask(end));
      return job('running');
    },
  });
  await finaliseChapter('p1', 'c1', false, '正文');
  expect(useChapterConflicts.getState().ids).toEqual(opened);
});
