import { afterEach, describe, expect, it } from 'vitest';
import { appendErrorLine } from './errorPanel';
import { applyDelta, applyHello, applyTask, useTasks, type TaskState } from './tasks';

const t = (id: string, kind: string, status: TaskState['status'] = 'running'): TaskState => ({
  id, kind, projectId: null, status, progress: null, text: '', result: null, error: null, startedAt: 0, endedAt: null,
});

describe('task table', () => {
  it('replaces everything on hello and appends deltas to the job they name', () => {
    applyTask(t('old', 'rewrite'));
    applyHello([t('g1', 'generation')]);
    expect(Object.keys(useTasks.getState().byKind)).toEqual(['generation']);
    applyDelta({ taskId: 'g1', kind: 'generation', text: '第一' });
    applyDelta({ taskId: 'g0', kind: 'generation', text: '旧任务的字' });
    applyDelta({ taskId: 'g1', kind: 'generation', text: '段' });
    expect(useTasks.getState().byKind.generation.text).toBe('第一段');
    applyTask({ ...t('g2', 'generation'), text: '' });
    expect(useTasks.getState().byKind.generation).toMatchObject({ id: 'g2', text: '' });
  });
});

describe('error panel', () => {
  afterEach(() => document.querySelector('.qn-error-panel')?.remove());

  it('adds lines as text and leaves out "resource id" errors', () => {
    appendErrorLine('[error] <img src=x onerror=alert(1)>');
    appendErrorLine('[promise] invalid Resource ID 7');
    const panel = document.querySelector('.qn-error-panel')!;
    expect(panel.children).toHaveLength(1);
    expect(panel.textContent).toBe('[error] <img src=x onerror=alert(1)>');
    expect(panel.querySelector('img')).toBeNull();
  });
});
