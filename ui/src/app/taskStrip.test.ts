import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeCore } from '../test/fakeCore';
import { applyHello, applyTask, type TaskState } from '../shared/tasks';
import { resetBookStore, useBook } from '../shared/book';
import type { Project } from '../shared/records';
import { followTasks, stripRows, useTaskStrip } from './taskStrip';

const job = (kind: string, id: string, status: TaskState['status'], extra: Partial<TaskState> = {}): TaskState => ({
  id,
  kind,
  projectId: 'b1',
  status,
  progress: null,
  text: '',
  result: null,
  error: null,
  startedAt: 1,
  endedAt: null,
  ...extra,
});

const texts = () => stripRows(useTaskStrip.getState()).map((r) => `${r.state}:${r.text}`);

let off: () => void = () => undefined;
let waiting: unknown[] = [];

beforeEach(() => {
  resetBookStore();
  useBook.setState({ projects: [{ id: 'b1', title: '青石镇' } as Project] });
  useTaskStrip.setState({ running: [], waiting: [], finished: [], expanded: false });
  applyHello([]);
  waiting = [];
  fakeCore({ list_resumable_memory_builds: () => waiting });
});
afterEach(() => {
  off();
  vi.unstubAllGlobals();
});

describe('task strip', () => {
  it('shows a running build with its progress, and a notice only for a job it saw end', async () => {
    // Ended before the strip began: no notice for it.
    applyHello([job('backup', 'k0', 'done')]);
    off = followTasks();
    applyTask(
      job('memory_build', 'm1', 'running', {
        progress: { step: 'chapter', message: '', done: 3, total: 12, etaSeconds: 90 } as TaskState['progress'],
      }),
    );
    applyTask(job('export', 'e1', 'running', { progress: { step: 'writing', message: '正在导出《青石镇》…' } }));
    expect(texts()).toEqual(['running:正在为《青石镇》建立记忆 · 3 / 12 章 · 剩余约 2 分钟', 'running:正在导出《青石镇》…']);
    expect(stripRows(useTaskStrip.getState())[0].fraction).toBe(0.25);

    applyTask(job('export', 'e1', 'done', { result: { fileName: '青石镇.docx' } }));
    // A paused build is a quiet stop: no notice, but it is offered again.
    waiting = [{ projectId: 'b1', projectTitle: '青石镇', next: 3, segmentFrom: 0, total: 12, interrupted: false }];
    applyTask(job('memory_build', 'm1', 'done', { result: { status: 'paused', built: 3, proposals: 2 } }));
    await vi.waitFor(() =>
      expect(texts()).toEqual(['waiting:《青石镇》的记忆建立已暂停，已完成 3 / 12 章，还有 9 章', 'done:已导出「青石镇.docx」']),
    );
  });

  it('tells a failure in its words, and does not offer a build for resuming while it runs', async () => {
    waiting = [{ projectId: 'b1', projectTitle: '青石镇', next: 5, segmentFrom: 2, total: 10, interrupted: true }];
    off = followTasks();
    await vi.waitFor(() => expect(texts()).toEqual(['waiting:《青石镇》的记忆建立因程序关闭而中断，已完成 3 / 8 章，还有 5 章']));
    applyTask(job('memory_build', 'm2', 'running'));
    applyTask(job('generation', 'g1', 'running', { progress: { step: 'generating', message: '正在生成正文…', chapterTitle: '夜渡' } as TaskState['progress'], text: '林川推门' }));
    expect(texts()).toEqual(['running:正在为《青石镇》建立记忆', 'running:正在生成《夜渡》 · 正在生成正文… · 已写 4 字']);
    // In the writing room of that book the generation is the room's own to show.
    expect(stripRows(useTaskStrip.getState(), { path: '/workspace', projectId: 'b1' }).map((r) => r.kind)).toEqual(['memory_build']);
    applyTask(job('generation', 'g1', 'failed', { error: '[测试] 服务不可用' }));
    applyTask(job('memory_build', 'm2', 'done', { result: { status: 'done', built: 8, proposals: 5, failed: [{}] } }));
    expect(texts()).toEqual(
      expect.arrayContaining(['failed:生成章节失败：[测试] 服务不可用', 'done:《青石镇》记忆建立完成：成功 8 章，生成提案 5 条，失败 1 章']),
    );
  });
});
