import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeCore } from '../test/fakeCore';
import { BridgeError, initToken, invoke, setInvokeGate, setToken, withKeepalive } from './bridge';
import { answerDialog, useDialog } from './dialogs';

beforeEach(() => {
  setToken('t0k');
  useDialog.setState({ open: false, answer: null });
});
afterEach(() => {
  vi.unstubAllGlobals();
  setInvokeGate(null);
});

describe('invoke', () => {
  it('sends the token and answers the JSON value', async () => {
    const core = fakeCore({ list_projects: () => [{ id: 'p1' }] });
    await expect(invoke('list_projects', {})).resolves.toEqual([{ id: 'p1' }]);
    expect(core.calls[0]).toMatchObject({ command: 'list_projects', args: {}, token: 't0k', keepalive: false });
  });

  it.each([
    ['a command error shows its string', { create_project: () => { throw '书名不能为空'; } }, {}, '书名不能为空'],
    ['the failure phrase comes first', { create_project: () => { throw 'disk I/O error'; } }, { failure: '保存失败' }, '保存失败：disk I/O error'],
    ['an unknown command is named', {}, {}, '未知命令：create_project'],
  ])('%s in the alert dialog', async (_name, handlers, opts, shown) => {
    fakeCore(handlers as any);
    const p = invoke('create_project', { title: '' }, opts);
    await expect(p).rejects.toBeInstanceOf(BridgeError);
    const err = (await p.catch((e) => e)) as BridgeError;
    expect(err.reported).toBe(true);
    expect(useDialog.getState()).toMatchObject({ open: true, kind: 'alert', title: '提示', message: shown });
    answerDialog(true);
  });

  it('leaves a quiet failure to the caller', async () => {
    fakeCore({ create_project: () => { throw 'nope'; } });
    const err = (await invoke('create_project', { title: '' }, { quiet: true }).catch((e) => e)) as BridgeError;
    expect(err).toMatchObject({ message: 'nope', status: 400, reported: false });
    expect(useDialog.getState().open).toBe(false);
  });

  it('reports a core that cannot be reached', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => { throw new TypeError('Failed to fetch'); }));
    const err = (await invoke('list_projects', {}, { quiet: true }).catch((e) => e)) as BridgeError;
    expect(err.status).toBe(0);
    expect(err.message).toContain('无法连接');
  });

  it('sends calls made inside withKeepalive as keep-alive requests', async () => {
    const core = fakeCore({ update_chapter: () => null });
    await withKeepalive(() => invoke('update_chapter', { chapter: { id: 'c' } }));
    await invoke('update_chapter', { chapter: { id: 'c' } });
    expect(core.calls.map((c) => c.keepalive)).toEqual([true, false]);
  });

  it('refuses through the gate without sending anything', async () => {
    const core = fakeCore({ kv_set: () => null });
    setInvokeGate((cmd) => (cmd === 'kv_set' ? '已停用' : null));
    await expect(invoke('kv_set', { key: 'k', value: 'v' }, { quiet: true })).rejects.toThrow('已停用');
    expect(core.calls).toHaveLength(0);
  });
});

describe('initToken', () => {
  it('moves the token from the address into session storage and cleans the address', () => {
    history.replaceState(null, '', '/#token=abc%2B1');
    expect(initToken()).toBe('abc+1');
    expect(sessionStorage.getItem('quillnest.token')).toBe('abc+1');
    expect(location.hash).toBe('#/');
    // A reload on a hash route keeps the token.
    history.replaceState(null, '', '/#/settings');
    setToken(null);
    expect(initToken()).toBe('abc+1');
    expect(location.hash).toBe('#/settings');
  });
});
