// Checking for, installing and restarting into a newer version.
//
// The core does the real work: it fetches the manifest over HTTPS, verifies
// the package signature before anything runs, refuses downgrades, downloads
// with `update_progress` events (task `update_download`) and replaces the
// executable; `restart_app` then restarts it on the same port with the same
// token. The page decides when to ask, writes pending edits first, shows the
// dialogs and toasts, and after the restart waits for the core to answer
// again before it reloads.
//
// Release notes are shown as text (dialog messages are never HTML).
import { errorMessage } from '../../shared/bridge';
import * as api from './api';
import { showAlert, showConfirm } from '../../shared/dialogs';
import { onEvent } from '../../shared/events';
import { flushAll } from '../../shared/flush';
import { runningKinds, taskEnd, taskFailure } from '../../shared/tasks';
import { toast } from '../../shared/toasts';
import { useUpdate, type AvailableUpdate } from './store/updateStore';

export type CheckResult =
  | { status: 'latest'; version: string }
  | { status: 'available'; version: string }
  | { status: 'error'; error: string };

const DOWNLOAD_KIND = 'update_download';

/**
 * Reads the core's answer to `check_update`
 * ({ status: "latest", version } or { status: "available", version,
 * currentVersion, notes }): nothing, or the newer version.
 */
export function readCheckAnswer(ans: unknown): AvailableUpdate | null {
  if (!ans || typeof ans !== 'object') return null;
  const a = ans as Record<string, unknown>;
  if (a.status !== 'available' || typeof a.version !== 'string' || a.version === '') return null;
  const notes = typeof a.notes === 'string' ? a.notes : '';
  const current = typeof a.currentVersion === 'string' ? a.currentVersion : '';
  return { version: a.version, currentVersion: current, notes };
}

/** The running version ('' when the core cannot tell); kept in the store. */
export async function loadCurrentVersion(): Promise<string> {
  try {
    const info = await api.appInfo();
    const v = typeof info?.version === 'string' ? info.version : '';
    useUpdate.setState({ currentVersion: v });
    return v;
  } catch {
    return '';
  }
}

export function confirmText(u: AvailableUpdate): string {
  let text = `发现新版本 ${u.version}（当前 ${u.currentVersion}）`;
  if (u.notes.trim() !== '') text += `\n\n更新内容：\n${u.notes}`;
  return `${text}\n\n是否现在下载并安装？安装完成后应用会自动重启。`;
}

export async function checkForUpdate(opts: { silent?: boolean } = {}): Promise<CheckResult> {
  const silent = opts.silent ?? false;
  useUpdate.setState({ checking: true });
  try {
    const found = readCheckAnswer(await api.checkUpdate());
    useUpdate.setState({ lastCheckedAt: Date.now() });
    if (!found) {
      useUpdate.setState({ available: null });
      let current = useUpdate.getState().currentVersion;
      if (!silent) {
        if (!current) current = await loadCurrentVersion();
        void showAlert(`当前已是最新版本${current ? `（v${current}）` : ''}。`);
      }
      return { status: 'latest', version: current };
    }
    useUpdate.setState({ available: found });
    if (!silent) {
      void showConfirm(confirmText(found)).then((yes) => {
        if (yes) void installUpdate();
      });
    }
    return { status: 'available', version: found.version };
  } catch (e) {
    const error = errorMessage(e);
    if (!silent) void showAlert(`检查更新失败：${error}`);
    return { status: 'error', error };
  } finally {
    useUpdate.setState({ checking: false });
  }
}

export async function installUpdate(): Promise<void> {
  if (useUpdate.getState().installing) return;
  useUpdate.setState({ installing: true });
  let offProgress: (() => void) | null = null;
  try {
    const found = readCheckAnswer(await api.checkUpdate());
    if (!found) {
      useUpdate.setState({ available: null });
      toast('当前已是最新版本');
      return;
    }
    useUpdate.setState({ available: found });
    // Pending edits are written before anything can restart the program.
    flushAll();
    const others = runningKinds().filter((k) => k !== DOWNLOAD_KIND);
    if (others.length > 0 && !(await showConfirm('后台任务仍在运行，安装更新后程序会重启并中断它。仍要现在更新吗？'))) return;
    toast('正在下载更新…', 'info');
    let announced = false;
    offProgress = onEvent('update_progress', (p: { downloaded?: number; total?: number } | null) => {
      const total = Number(p?.total ?? 0);
      const done = Number(p?.downloaded ?? 0);
      if (!announced && total > 0 && done / total > 0.99) {
        announced = true;
        toast('下载完成，正在安装…', 'info');
      }
    });
    const started = await api.startDownload();
    const end = started.status === 'running' ? await taskEnd(DOWNLOAD_KIND, started.id) : started;
    if (end.status === 'cancelled') return;
    if (end.status === 'failed') throw taskFailure(end, '未知错误');
    toast('更新已安装，正在重启…');
    useUpdate.setState({ restarting: true });
    flushAll();
    try {
      await api.restartApp();
    } catch (e) {
      useUpdate.setState({ restarting: false });
      throw e;
    }
    void waitForCoreThenReload();
  } catch (e) {
    void showAlert(`更新失败：${errorMessage(e)}`);
  } finally {
    offProgress?.();
    useUpdate.setState({ installing: false });
  }
}

export interface ReloadDeps {
  ping: () => Promise<string | null>;
  reload: () => void;
  sleep: (ms: number) => Promise<void>;
}

const realDeps: ReloadDeps = {
  ping: async () => {
    try {
      const info = await api.appInfo();
      return typeof info?.version === 'string' ? info.version : '';
    } catch {
      return null;
    }
  },
  reload: () => window.location.reload(),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
};

/**
 * After an install the core restarts. The page waits until the core answers
 * as a new process (a different version, or an answer after it was gone),
 * then reloads; it gives up after `limitMs` and reloads anyway.
 */
export async function waitForCoreThenReload(deps: ReloadDeps = realDeps, limitMs = 120000): Promise<void> {
  const before = useUpdate.getState().currentVersion;
  let wentAway = false;
  for (let waited = 0; waited < limitMs; waited += 1000) {
    await deps.sleep(1000);
    const v = await deps.ping();
    if (v === null) wentAway = true;
    else if (wentAway || (before !== '' && v !== before)) break;
  }
  deps.reload();
}
