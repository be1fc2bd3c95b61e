import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeCore } from '../../test/fakeCore';
import { answerDialog, useDialog } from '../../shared/dialogs';
import { dispatchEvent } from '../../shared/events';
import { applyHello, applyTask, type TaskState } from '../../shared/tasks';
import { useToasts } from '../../shared/toasts';
import { checkForUpdate, confirmText, installUpdate, waitForCoreThenReload } from './update';
import { initialUpdateState, useUpdate } from './store/updateStore';

const NEW = { status: 'available', version: '0.2.0', currentVersion: '0.1.4', notes: '修复若干问题' };
const LATEST = { status: 'latest', version: '0.1.4' };

function task(status: TaskState['status'], extra: Partial<TaskState> = {}): TaskState {
  return { id: 'u1', kind: 'update_download', projectId: null, status, progress: null, text: '', result: null, error: null, startedAt: 1, endedAt: null, ...extra };
}

const toasts = () => useToasts.getState().items.map((t) => t.message);

beforeEach(() => {
  useUpdate.setState({ ...initialUpdateState });
  useDialog.setState({ open: false, answer: null });
  useToasts.setState({ items: [] });
  applyHello([]);
});
afterEach(() => vi.unstubAllGlobals());

describe('checkForUpdate', () => {
  it('finds a version silently: no dialog, the sidebar button appears', async () => {
    fakeCore({ check_update: () => NEW });
    await expect(checkForUpdate({ silent: true })).resolves.toEqual({ status: 'available', version: '0.2.0' });
    expect(useUpdate.getState()).toMatchObject({ available: { version: '0.2.0' }, checking: false });
    expect(useUpdate.getState().lastCheckedAt).not.toBeNull();
    expect(useDialog.getState().open).toBe(false);
  });

  it.each([
    ['with the version known', { app_info: () => ({ version: '0.1.4' }) }, '当前已是最新版本（v0.1.4）。'],
    ['without a version', { app_info: () => ({}) }, '当前已是最新版本。'],
  ])('says it is the latest %s', async (_n, extra, text) => {
    fakeCore({ check_update: () => LATEST, ...extra });
    useUpdate.setState({ available: { version: 'old', currentVersion: '', notes: '' } });
    expect((await checkForUpdate()).status).toBe('latest');
    expect(useUpdate.getState().available).toBeNull();
    expect(useDialog.getState().message).toBe(text);
  });

  it('shows a failed visible check, and keeps a silent one quiet', async () => {
    fakeCore({ check_update: () => { throw '更新服务不可用'; } });
    expect(await checkForUpdate({ silent: true })).toEqual({ status: 'error', error: '更新服务不可用' });
    expect(useDialog.getState().open).toBe(false);
    await checkForUpdate();
    expect(useDialog.getState().message).toBe('检查更新失败：更新服务不可用');
    expect(useUpdate.getState().lastCheckedAt).toBeNull();
  });

  it('shows the release notes as a block only when there are any', () => {
    expect(confirmText({ version: '0.2.0', currentVersion: '0.1.4', notes: '' })).toBe(
      '发现新版本 0.2.0（当前 0.1.4）\n\n是否现在下载并安装？安装完成后应用会自动重启。',
    );
    expect(confirmText({ version: '0.2.0', currentVersion: '0.1.4', notes: '<b>x</b>' })).toContain('更新内容：\n<b>x</b>\n\n');
  });
});

describe('installUpdate', () => {
  it('hides the button when the release was withdrawn', async () => {
    const core = fakeCore({ check_update: () => LATEST });
    useUpdate.setState({ available: { version: '0.2.0', currentVersion: '0.1.4', notes: '' } });
    await installUpdate();
    expect(useUpdate.getState().available).toBeNull();
    expect(toasts()).toEqual(['当前已是最新版本']);
    expect(core.names()).not.toContain('start_update_download');
  });

  it('announces the end of the download once, then restarts', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      const core = fakeCore({
        check_update: () => NEW,
        restart_app: () => null,
        start_update_download: () => {
          queueMicrotask(() => {
            for (const downloaded of [50, 995, 1000]) dispatchEvent('update_progress', { downloaded, total: 1000 });
            applyTask(task('done'));
          });
          return task('running');
        },
      });
      await installUpdate();
      expect(toasts()).toEqual(['正在下载更新…', '下载完成，正在安装…', '更新已安装，正在重启…']);
      expect(useUpdate.getState().restarting).toBe(true);
      expect(core.names().slice(-2)).toEqual(['start_update_download', 'restart_app']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('never announces a download without a total, and shows a failure', async () => {
    fakeCore({
      check_update: () => NEW,
      start_update_download: () => {
        queueMicrotask(() => {
          dispatchEvent('update_progress', { downloaded: 5000, total: 0 });
          applyTask(task('failed', { error: '签名校验失败' }));
        });
        return task('running');
      },
    });
    await installUpdate();
    expect(toasts()).toEqual(['正在下载更新…']);
    expect(useDialog.getState().message).toBe('更新失败：签名校验失败');
    expect(useUpdate.getState()).toMatchObject({ installing: false, restarting: false });
  });

  it('asks before interrupting a running task', async () => {
    const core = fakeCore({ check_update: () => NEW, start_update_download: () => task('running') });
    applyHello([{ ...task('running'), id: 'g', kind: 'generation' }]);
    const done = installUpdate();
    await vi.waitFor(() => expect(useDialog.getState().kind).toBe('confirm'));
    answerDialog(false);
    await done;
    expect(core.names()).not.toContain('start_update_download');
  });
});

describe('waitForCoreThenReload', () => {
  it('reloads once the core answers again after going away', async () => {
    const answers = ['0.1.4', null, null, '0.1.4'];
    const reload = vi.fn();
    const ping = vi.fn(async () => (answers.length ? answers.shift()! : 'x'));
    await waitForCoreThenReload({ ping, reload, sleep: async () => undefined });
    expect(ping).toHaveBeenCalledTimes(4);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('reloads at once when the new version answers', async () => {
    useUpdate.setState({ currentVersion: '0.1.4' });
    const reload = vi.fn();
    const ping = vi.fn(async () => '0.2.0');
    await waitForCoreThenReload({ ping, reload, sleep: async () => undefined });
    expect(ping).toHaveBeenCalledTimes(1);
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
