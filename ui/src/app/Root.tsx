// The root of the page: wires the bridge's page-wide pieces (event stream,
// tasks, live session, flush points, keys, notifications), claims the live
// session and boots the store. The shell is drawn at once, its screens
// showing "正在初始化本地数据库…" until boot ends; a boot error shows
// "初始化失败：" in its place; after a good boot, once, what the core kept to
// tell from its start. Four seconds after a successful boot the
// silent update check runs.
import { useEffect } from 'react';
import { HashRouter } from 'react-router';
import { useAppInfo } from '../shared/appInfo';
import { setBeforeTaskStart } from '../shared/bridge';
import { installAudioUnlock } from '../shared/chime';
import { DialogHost } from '../shared/DialogHost';
import { connectEvents, onEvent } from '../shared/events';
import { installFlushPoints } from '../shared/flush';
import { installNativeClose } from '../shared/nativeWindow';
import { askNotificationPermission, notifyDesktop } from '../shared/notify';
import { installCoreLink } from '../shared/coreLink';
import { installSession } from '../shared/session';
import { installSaveShortcut } from '../shared/shortcuts';
import { TextConflictHost } from '../shared/recordConflict';
import { installTaskEvents } from '../shared/tasks';
import { toast, type ToastTone } from '../shared/toasts';
import { ToastHost } from '../shared/ToastHost';
import { RestartOverlay } from '../features/update/components/RestartOverlay';
import { useUpdate } from '../features/update/store/updateStore';
import { boot } from './boot';
import { CoreLinkBanner } from './CoreLinkBanner';
import { SessionOverlay } from './SessionOverlay';
import { ClosingOverlay } from './ClosingOverlay';
import { showStartupNotices } from './startupNotices';
import { preloadScreens, Shell } from './Shell';
import { useApp } from './store';
import { followBookJobs, useBook } from '../shared/book';
import { listKept } from '../shared/keptEdits';
import { useChapterConflicts } from '../shared/chapterConflicts';
import { mountWhenNeeded } from './mountWhenNeeded';

// Offered only when a page kept edits while the program was away, and
// asked only when an autosave met a newer revision.
const KeptEditsOffer = mountWhenNeeded(
  () => useApp((s) => s.booted && s.bootError === null) && listKept().length > 0,
  () => import('./KeptEditsOffer').then((m) => m.KeptEditsOffer),
);
const ChapterConflictDialog = mountWhenNeeded(
  () => useChapterConflicts((s) => s.ids.length > 0),
  () => import('../features/workbench/components/editor/ChapterConflictDialog').then((m) => m.ChapterConflictDialog),
);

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
  // One request claims the session, asks the core about itself and reads
  // the data (boot.ts).
  await boot();
  const info = useAppInfo.getState();
  if (info.nativeWindow) installNativeClose();
  if (info.version) useUpdate.setState({ currentVersion: info.version });
  if (useApp.getState().booted && useApp.getState().bootError === null) {
    // The program's window opens where the author left off: the writing
    // room at the chapter the session brought back (a page opened at
    // another screen keeps it).
    const home = ['', '#', '#/'].includes(window.location.hash);
    if (info.nativeWindow && home && useBook.getState().currentChapterId) window.location.replace('#/workspace');
    void showStartupNotices();
  }
}

function BootScreen() {
  const booted = useApp((s) => s.booted);
  const bootError = useApp((s) => s.bootError);
  if (booted && bootError !== null) {
    return (
      <div className="qn-boot qn-boot-error" role="alert">
        {`初始化失败：${bootError}\n请尝试重启应用；若持续失败，检查数据目录权限。`}
      </div>
    );
  }
  // The window's frame is drawn at once; the screens wait for the boot.
  return <Shell booted={booted} />;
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
    const t = setTimeout(() => {
      void import('../features/update/update').then((m) => m.checkForUpdate({ silent: true }));
    }, SILENT_CHECK_DELAY_MS);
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
