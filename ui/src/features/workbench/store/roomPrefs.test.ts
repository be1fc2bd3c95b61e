import { describe, expect, it } from 'vitest';
import { parseRoomPrefs, ROOM_DEFAULTS } from './roomPrefs';
import { parseSession } from './resume';
import { locateIn, pendingGeneration, pendingRewrite } from '../editor/pending';
import { rowsBefore } from '../editor/scroll';
import type { GenerationView, RewriteView } from './pipelineStore';
import type { TaskState } from '../../../shared/tasks';

describe('room prefs as stored', () => {
  it.each([
    ['absent', null],
    ['not JSON', '{oops'],
    ['an array', '[1,2]'],
  ])('%s: the defaults', (_n, text) => {
    expect(parseRoomPrefs(text)).toEqual(ROOM_DEFAULTS);
  });

  it('keeps valid values, clamps numbers and drops unknown choices', () => {
    const p = parseRoomPrefs(
      JSON.stringify({ fontFamily: 'kai', fontSize: 99, lineHeight: 1.94, textWidth: 10, theme: 'neon', indent: true, listFolded: true, panelWidth: 'wide', outlineShown: false }),
    );
    expect(p).toMatchObject({ fontFamily: 'kai', fontSize: 28, lineHeight: 1.9, textWidth: 480, theme: 'light', indent: true, listFolded: true, panelWidth: ROOM_DEFAULTS.panelWidth, outlineShown: false });
    expect(parseRoomPrefs(JSON.stringify({ textWidth: 0 })).textWidth).toBe(0);
  });
});

describe('last session as stored', () => {
  it('reads a whole session and rejects what names no book', () => {
    expect(parseSession('{"projectId":"p","chapterId":"c","cursor":12.7,"scrollTop":-4}')).toEqual({ projectId: 'p', chapterId: 'c', cursor: 12, scrollTop: 0 });
    expect(parseSession('{"chapterId":"c"}')).toBeNull();
    expect(parseSession('nope')).toBeNull();
    expect(parseSession(null)).toBeNull();
  });
});

const task = (over: Partial<TaskState>): TaskState => ({
  id: 't', kind: 'generation', projectId: 'p', status: 'running', progress: null, text: '', result: null, error: null, startedAt: 1, endedAt: null, ...over,
});
const gen = (over: Partial<GenerationView>): GenerationView => ({
  running: false, projectId: 'p', chapterId: 'c', chapterTitle: '第一章', progress: null, hidden: false, hasStream: false, hasResult: false, startedAt: 5, ...over,
});

describe('pending generation', () => {
  it('streams from the task while running, then shows the result', () => {
    expect(pendingGeneration(gen({ running: true }), task({ text: '夜色' }), 'p', 'c')).toMatchObject({ text: '夜色', running: true, done: false });
    expect(pendingGeneration(gen({ result: '夜色如墨' }), task({ status: 'done', text: '夜色如墨' }), 'p', 'c')).toMatchObject({ text: '夜色如墨', done: true });
  });

  it('belongs only to its own chapter and book, and is gone once applied', () => {
    const g = gen({ result: '夜色' });
    expect(pendingGeneration(g, undefined, 'p', 'other')).toBeNull();
    expect(pendingGeneration(g, undefined, 'q', 'c')).toBeNull();
    expect(pendingGeneration(gen({ hidden: true, result: '夜色' }), undefined, 'p', 'c')).toBeNull();
    // After applying, the core clears result and stream; the finished task's text must not bring it back.
    expect(pendingGeneration(gen({ result: null, stream: '' }), task({ status: 'done', text: '夜色' }), 'p', 'c')).toBeNull();
  });
});

describe('pending rewrite', () => {
  const r = (over: Partial<RewriteView>): RewriteView => ({
    running: false, projectId: 'p', chapterId: 'c', mode: 'rewrite', range: { start: 2, end: 4 }, hidden: false, hasResult: true, error: null, result: '新句', ...over,
  });
  it('sits at its range, clamped to the text shown', () => {
    expect(pendingRewrite(r({}), undefined, 'p', 'c', 10)).toMatchObject({ start: 2, end: 4, text: '新句', done: true });
    expect(pendingRewrite(r({ range: { start: 8, end: 40 } }), undefined, 'p', 'c', 10)).toMatchObject({ start: 8, end: 10 });
  });
  it('is not shown when failed or for another chapter', () => {
    expect(pendingRewrite(r({ error: '失败' }), undefined, 'p', 'c', 10)).toBeNull();
    expect(pendingRewrite(r({}), undefined, 'p', 'd', 10)).toBeNull();
  });
});

describe('text helpers', () => {
  it('locates a phrase', () => {
    expect(locateIn('青石镇的灵气', '灵气')).toEqual([4, 6]);
    expect(locateIn('青石镇', '灵气')).toBeNull();
    expect(locateIn('青石镇', '')).toBeNull();
  });
  it('counts wrapped rows before an index', () => {
    // 10 characters a row: a 25-character paragraph takes 3 rows.
    const text = `${'甲'.repeat(25)}\n${'乙'.repeat(5)}`;
    expect(rowsBefore(text, 0, 10)).toBe(0);
    expect(rowsBefore(text, 26, 10)).toBe(3);
    expect(rowsBefore(text, 15, 10)).toBe(1);
  });
});
