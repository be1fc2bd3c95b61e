import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeCore } from '../test/fakeCore';
import { useAppInfo } from './appInfo';
import { initToken, invoke } from './bridge';
import { answerDialog, useDialog } from './dialogs';
import { registerFlush } from './flush';
import { closeWindow, useClosing } from './nativeWindow';
import { notifyDesktop } from './notify';
import { useTasks, type TaskState } from './tasks';

const running = (kind: string) => ({ id: kind, kind, status: 'running', projectId: null } as unknown as TaskState);

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  useTasks.setState({ byKind: {} });
  useAppInfo.setState({ nativeWindow: false });
  useClosing.setState(false, true);
  delete window.__quillnestToken;
});

describe('closing the native window', () => {
  it('ends the program only after the flushed edits were written', async () => {
    let release!: () => void;
    const core = fakeCore({
      update_chapter: () => new Promise<null>((r) => (release = () => r(null))),
      window_close: () => null,
    });
    // A view whose flush starts its write a tick later, as autosaves do.
    const off = registerFlush(() => void Promise.resolve().then(() => invoke('update_chapter', { chapter: {} })));
    const closing = closeWindow();
    await vi.waitFor(() => expect(core.names()).toEqual(['update_chapter']));
    // One turn of the event loop after the write began: the close's own turn
    // (it waits a tick for late flushes) has passed, and it still waits.
    await new Promise((r) => setTimeout(r, 0));
    expect(core.count('window_close')).toBe(0);
    // The author sees why the window is still there.
    expect(useClosing.getState()).toBe(true);
    release();
    expect(await closing).toBe(true);
    expect(core.names()).toEqual(['update_chapter', 'window_close']);
    off();
  });

  it('asks first while a background task runs; "取消" keeps the window and writes nothing', async () => {
    const core = fakeCore({ window_close: () => null, update_chapter: () => null });
    const flush = vi.fn();
    const off = registerFlush(flush);
    useTasks.setState({ byKind: { generation: running('generation'), connection_test: running('connection_test') } });

    const kept = closeWindow();
    await vi.waitFor(() => expect(useDialog.getState().open).toBe(true));
    expect(useDialog.getState().message).toContain('章节生成');
    expect(useDialog.getState().message).not.toContain('connection_test');
    answerDialog(false);
    expect(await kept).toBe(false);
    expect(useClosing.getState()).toBe(false);
    expect(flush).not.toHaveBeenCalled();
    expect(core.names()).toEqual([]);

    const closed = closeWindow();
    await vi.waitFor(() => expect(useDialog.getState().open).toBe(true));
    answerDialog(true);
    expect(await closed).toBe(true);
    expect(flush).toHaveBeenCalledOnce();
    expect(core.names()).toEqual(['window_close']);
    off();
  });
});

describe('the page inside the native window', () => {
  it('takes the token the window handed over, never one from the address', () => {
    window.__quillnestToken = 'a'.repeat(64);
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) } as unknown as Storage;
    expect(initToken({ hash: '#/', pathname: '/', search: '' } as Location, storage)).toBe('a'.repeat(64));
  });

  it('sends notifications to the desktop through the core, only without focus', async () => {
    useAppInfo.setState({ nativeWindow: true });
    const core = fakeCore({ window_notify: () => true });
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    expect(notifyDesktop('生成完成', '《第一章》')).toBe(false);
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    expect(notifyDesktop('生成完成', '《第一章》')).toBe(true);
    await vi.waitFor(() => expect(core.calls.map((c) => [c.command, c.args])).toEqual([['window_notify', { title: '生成完成', body: '《第一章》' }]]));
  });
});
