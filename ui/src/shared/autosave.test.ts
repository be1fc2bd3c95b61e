import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeError } from './bridge';
import { isStaleWrite } from './revisions';
import { createAutosave, type Patch } from './autosave';

interface Call {
  id: string;
  patch: Patch;
  resolve: () => void;
  reject: (e: Error) => void;
}

function setup() {
  const calls: Call[] = [];
  const failures: string[] = [];
  const saved: string[] = [];
  const conflicts: string[] = [];
  const a = createAutosave({
    isConflict: isStaleWrite,
    onConflict: (id) => conflicts.push(id),
    write: (id, patch) =>
      new Promise<void>((resolve, reject) => {
        calls.push({ id, patch, resolve, reject });
      }),
    onSaved: (id) => saved.push(id),
    onFailure: (m) => failures.push(m),
    onChange: () => {},
  });
  return { a, calls, failures, saved, conflicts };
}

const tick = () => vi.advanceTimersByTimeAsync(0);

describe('autosave', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('writes 600 ms after the last change, merging fields per chapter', async () => {
    const { a, calls } = setup();
    a.change('c1', 'content', '甲');
    await vi.advanceTimersByTimeAsync(500);
    a.change('c1', 'title', '题');
    a.change('c1', 'content', '甲乙');
    await vi.advanceTimersByTimeAsync(599);
    expect(calls).toHaveLength(0);
    expect(a.isUnsaved('c1')).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => [c.id, c.patch])).toEqual([['c1', { title: '题', content: '甲乙' }]]);
    calls[0].resolve();
    await tick();
    expect(a.isUnsaved('c1')).toBe(false);
    expect(a.lastSavedAt('c1')).not.toBeNull();
  });

  it('writes each edit to the chapter it was typed in when switching quickly', async () => {
    const { a, calls } = setup();
    a.change('c1', 'content', '第一章的字');
    a.change('c2', 'content', '第二章的字');
    a.flush();
    expect(calls.map((c) => [c.id, c.patch.content])).toEqual([
      ['c1', '第一章的字'],
      ['c2', '第二章的字'],
    ]);
  });

  it('keeps one write in flight per chapter so an older text never lands last', async () => {
    const { a, calls } = setup();
    a.change('c1', 'content', 'v1');
    a.flush();
    a.change('c1', 'content', 'v2');
    a.flush();
    expect(calls).toHaveLength(1);
    calls[0].resolve();
    await tick();
    expect(calls.map((c) => c.patch.content)).toEqual(['v1', 'v2']);
  });

  it('counts a write in flight as unsaved text until the core has it', async () => {
    const { a, calls } = setup();
    a.change('c1', 'content', '开头。专注写作');
    a.flush();
    a.change('c1', 'title', '新题');
    // The write is out: not pending any more, but not stored either.
    expect(a.pendingPatch('c1')).toEqual({ title: '新题' });
    expect(a.unsavedPatch('c1')).toEqual({ content: '开头。专注写作', title: '新题' });
    calls[0].resolve();
    await tick();
    expect(a.unsavedPatch('c1')).toEqual({ title: '新题' });
    calls[1].reject(new Error('磁盘已满'));
    await tick();
    // A failed write's patch is pending again, once.
    expect(a.unsavedPatch('c1')).toEqual({ title: '新题' });
    expect(a.unsavedPatch('c2')).toBeUndefined();
  });

  it('merges a failed patch back under newer edits, toasts once per run and retries', async () => {
    const { a, calls, failures, saved } = setup();
    a.change('c1', 'title', '旧题');
    a.change('c1', 'content', 'v1');
    a.flush();
    a.change('c1', 'content', 'v2');
    calls[0].reject(new Error('磁盘已满'));
    await tick();
    expect(a.pendingPatch('c1')).toEqual({ title: '旧题', content: 'v2' });
    expect(a.isUnsaved('c1')).toBe(true);
    expect(failures).toEqual(['磁盘已满']);
    // The retry after a short delay fails again: no second toast.
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls).toHaveLength(2);
    calls[1].reject(new Error('磁盘已满'));
    await tick();
    expect(failures).toHaveLength(1);
    // A flush retries at once and succeeds.
    const settled = a.flushAndWait('c1');
    await tick();
    expect(calls[2].patch).toEqual({ title: '旧题', content: 'v2' });
    calls[2].resolve();
    expect(await settled).toBe(true);
    expect(saved).toEqual(['c1']);
    expect(a.isDirty()).toBe(false);
  });

  it('drops pushed content and discards a deleted chapter', async () => {
    const { a, calls } = setup();
    a.change('c1', 'content', '打字');
    a.change('c1', 'outline', '细纲');
    a.dropField('c1', 'content');
    a.change('c2', 'content', '将被删除');
    a.discard('c2');
    a.flush();
    expect(calls.map((c) => [c.id, c.patch])).toEqual([['c1', { outline: '细纲' }]]);
  });

  it('flushAndWait waits for the write in flight and the edits made meanwhile', async () => {
    const { a, calls } = setup();
    a.change('c1', 'content', 'v1');
    a.flush();
    a.change('c1', 'content', 'v2');
    let done = false;
    const p = a.flushAndWait('c1').then((ok) => (done = ok));
    calls[0].resolve();
    await tick();
    expect(done).toBe(false);
    expect(calls[1].patch.content).toBe('v2');
    calls[1].resolve();
    await p;
    expect(done).toBe(true);
  });

  it('holds a chapter whose write was refused as stale until the author chose', async () => {
    const { a, calls, failures, conflicts } = setup();
    a.change('c1', 'content', '此页的字');
    a.flush();
    calls[0].reject(new BridgeError('update_chapter', 409, '【版本冲突】章节《一》已在别处修改', 'Conflict'));
    await tick();
    expect(conflicts).toEqual(['c1']);
    expect(failures).toEqual([]);
    // Held: neither retried nor written by later edits or flushes, and not lost.
    a.change('c1', 'content', '此页的字，又多了几个');
    a.flush();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toHaveLength(1);
    expect(a.isHeld('c1')).toBe(true);
    expect(a.isUnsaved('c1')).toBe(true);
    expect(a.pendingPatch('c1')).toEqual({ content: '此页的字，又多了几个' });
    expect(await a.flushAndWait('c1')).toBe(false);
    // Other chapters still save.
    a.change('c2', 'content', '别章');
    a.flush();
    expect(calls.map((c) => c.id)).toEqual(['c1', 'c2']);
    // Released ("keep mine"): the pending text is written at once.
    a.release('c1');
    expect(calls.map((c) => [c.id, c.patch])).toEqual([
      ['c1', { content: '此页的字' }],
      ['c2', { content: '别章' }],
      ['c1', { content: '此页的字，又多了几个' }],
    ]);
    expect(a.isHeld('c1')).toBe(false);
  });
});
