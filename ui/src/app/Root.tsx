// The root of the page: wires the bridge's page-wide pieces (event stream,
// tasks, live session, flush points, keys, notifications), claims the live
// session, boots the store, and shows "正在初始化本地数据库…" until boot
// ends, "初始化失败：" on a boot error, else the shell and, once, what the
// core kept to tell from its start. Four seconds after a successful boot the
// silent update check runs.
import { useEffect } from 'react';
import { HashRouter } from 'react-router';
import { loadAppInfo } from '../shared/appInfo';
import { setBeforeTaskStart } from '../shared/bridge';
import { installAudioUnlock } from '../shared/chime';
import { DialogHost } from '../shared/DialogHost';
import { connectEvents, onEvent } from '../shared/events';
import { installFlushPoints } from '../shared/flush';
import { installNativeClose } from '../shared/nativeWindow';
import { askNotificationPermission, notifyDesktop } from '../shared/notify';
import { installCoreLink } from '../shared/coreLink';
import { claimSession, installSession } from '../shared/session';
import { installSaveShortcut } from '../shared/shortcuts';
import { TextConflictHost } from '../shared/recordConflict';
import { installTaskEvents } from '../shared/tasks';
import { toast, type ToastTone } from '../shared/toasts';
import { ToastHost } from '../shared/ToastHost';
import { RestartOverlay } from '../features/update/components/RestartOverlay';
import { checkForUpdate } from '../features/update/update';
import { useUpdate } from '../features/update/store/updateStore';
import { boot } from './boot';
import { CoreLinkBanner } from './CoreLinkBanner';
import { KeptEditsOffer } from './KeptEditsOffer';
import { SessionOverlay } from './SessionOverlay';
import { ClosingOverlay } from './ClosingOverlay';
import { ChapterConflictDialog } from '../features/workbench/components/editor/ChapterConflictDialog';
import { showStartupNotices } from './startupNotices';
import { preloadScreens, Shell } from './Shell';
import { useApp } from './store';
import { followBookJobs, useBook } from '../shared/book';

export const SILENT_CHECK_DELAY_MS = 4000;

function installPageServices(): () => void {
  const offs = [
    installSession(),
    installCoreLink(),
    installTaskEvents(),
    installFlushPoints(),
    installSaveShortcut(),
    followBookJobs(),
    onEvent('toast', (d: { message?: string; kind?: ToastTone } | null) => {
      if (d?.message) toast(d.message, d.kind ?? 'info');
    }),
    onEvent('notification', (d: { title?: string; body?: string; tag?: string } | null) => {
      if (d) notifyDesktop(d.title ?? '', d.body ?? '', d.tag);
    }),
  ];
  installAudioUnlock();
  setBeforeTaskStart(askNotificationPermission);
  connectEvents();
  return () => offs.forEach((f) => f());
}

async function start(): Promise<void> {
  // Claim first, so an older page stops saving before this one reads anything.
  await claimSession().catch(() => undefined);
  // What the core says about itself comes while the boot reads the data.
  const booting = boot();
  const info = await loadAppInfo().catch(() => null);
  if (info?.nativeWindow) installNativeClose();
  if (info) useUpdate.setState({ currentVersion: info.version });
  await booting;
  if (useApp.getState().booted && useApp.getState().bootError === null) {
    // The program's window opens where the author left off: the writing
    // room at the chapter the session brought back (a page opened at
    // another screen keeps it).
    const home = ['', '#', '#/'].includes(window.location.hash);
    if (info?.nativeWindow && home && useBook.getState().currentChapterId) window.location.replace('#/workspace');
    void showStartupNotices();
  }
}

function BootScreen() {
  const booted = useApp((s) => s.booted);
  const bootError = useApp((s) => s.bootError);
  if (!booted) return <div className="qn-boot">正在初始化本地数据库…</div>;
  if (bootError !== null) {
    return (
      <div className="qn-boot qn-boot-error" role="alert">
        {`初始化失败：${bootError}\n请尝试重启应用；若持续失败，检查数据目录权限。`}
      </div>
    );
  }
  return <Shell />;
}

export function Root() {
  useEffect(() => {
    const uninstall = installPageServices();
    void start();
    return uninstall;
  }, []);
  const ok = useApp((s) => s.booted && s.bootError === null);
  useEffect(() => {
    if (!ok) return;
    // The other screens' code, once the home page has been drawn.
    requestAnimationFrame(() => setTimeout(preloadScreens, 0));
    const t = setTimeout(() => void checkForUpdate({ silent: true }), SILENT_CHECK_DELAY_MS);
    return () => clearTimeout(t);
  }, [ok]);
  return (
    <HashRouter>
      <BootScreen />
      <DialogHost />
      <ToastHost />
      <CoreLinkBanner />
      <KeptEditsOffer />
      <ChapterConflictDialog />
      <TextConflictHost />
      <SessionOverlay />
      <RestartOverlay />
      <ClosingOverlay />
    </HashRouter>
  );
}
