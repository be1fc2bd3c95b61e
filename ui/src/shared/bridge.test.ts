import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, fakeCore } from '../test/fakeCore';
import { BridgeError, initToken, invoke, setInvokeGate, setToken, withKeepalive } from './bridge';
import { isStaleWrite } from './revisions';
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
    expect(err).toMatchObject({ message: 'nope', kind: 'Other', status: 500, reported: false });
    expect(useDialog.getState().open).toBe(false);
  });

  // Callers decide by kind; the message stays the text the author reads.
  it.each([
    ['a stale write', failure('Conflict', '【版本冲突】章节《一》已在别处修改'), 409, 'Conflict', true],
    ['a busy database', failure('Busy', '数据库忙'), 503, 'Busy', false],
    ['a missing record', failure('NotFound', '章节不存在: c9'), 404, 'NotFound', false],
    // The words alone no longer make a conflict.
    ['a message that merely starts like one', '【版本冲突】', 500, 'Other', false],
  ])('answers %s with its kind', async (_name, thrown, status, kind, stale) => {
    fakeCore({ update_chapter: () => { throw thrown; } });
    const err = (await invoke('update_chapter', { chapter: { id: 'c9' } }, { quiet: true }).catch((e) => e)) as BridgeError;
    expect(err).toMatchObject({ status, kind, message: typeof thrown === 'string' ? thrown : thrown.message });
    expect(isStaleWrite(err)).toBe(stale);
  });

  it('keeps the text a cut model stream had delivered', async () => {
    fakeCore({ test_provider_connection: () => { throw failure('Service', '[测试] 连接中断', '青石镇的灵气'); } });
    const err = (await invoke('test_provider_connection', { providerId: 'p' }, { quiet: true }).catch((e) => e)) as BridgeError;
    expect(err).toMatchObject({ kind: 'Service', status: 502, message: '[测试] 连接中断', partialText: '青石镇的灵气' });
  });

  it.each([
    [401, '', 'Other', '访问凭证无效'],
    [404, '', 'NotFound', '未知命令：list_projects'],
    [503, '服务正在停止', 'Other', '服务正在停止（HTTP 503）'],
  ])('reads a plain-text refusal (%i) by its status', async (status, body, kind, shown) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(body, { status, headers: { 'Content-Type': 'text/plain; charset=utf-8' } })));
    const err = (await invoke('list_projects', {}, { quiet: true }).catch((e) => e)) as BridgeError;
    expect(err.kind).toBe(kind);
    expect(err.message).toContain(shown);
  });

  it('reports a core that cannot be reached', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => { throw new TypeError('Failed to fetch'); }));
    const err = (await invoke('list_projects', {}, { quiet: true }).catch((e) => e)) as BridgeError;
    expect(err).toMatchObject({ status: 0, kind: 'Unreachable' });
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
