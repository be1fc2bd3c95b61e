// Desktop notifications for background tasks that end while the author
// looks elsewhere. In the browser these are Web Notifications: nothing is
// shown while the page has focus; one notification per tag at a time (the
// browser replaces one with the same tag); a click focuses the page. The
// permission is asked on the first click that starts a task (the bridge
// calls `askNotificationPermission` synchronously before sending a
// `start_*` command, while the click's user activation still holds).
//
// Inside the program's own window the core shows them as the desktop's own
// notifications (a click brings the window back); no permission is asked.
import { useAppInfo } from './appInfo';
import { invoke } from './bridge';
import { playChime } from './chime';

const PRODUCT = '灯芯文坊';
let asked = false;

export function askNotificationPermission(): void {
  if (asked || typeof Notification === 'undefined' || useAppInfo.getState().nativeWindow) return;
  asked = true;
  try {
    if (Notification.permission === 'default') void Notification.requestPermission().catch(() => undefined);
  } catch {
    // ignored: a refusal or error only means no notifications
  }
}

export function notifyDesktop(title: string, body: string, tag = 'quillnest', doc: Document = document): boolean {
  if (doc.hasFocus()) return false;
  if (useAppInfo.getState().nativeWindow) {
    void invoke('window_notify', { title: title || PRODUCT, body }, { quiet: true }).catch(() => undefined);
    return true;
  }
  if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return false;
  try {
    const n = new Notification(title || PRODUCT, { body, tag });
    n.onclick = () => {
      window.focus();
      n.close();
    };
    playChime();
    return true;
  } catch {
    return false;
  }
}
