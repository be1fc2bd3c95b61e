// The flush registry: views with pending edits register a flush callback;
// flushing calls them all. Flushes happen on Ctrl/Cmd+S, on every route
// change, when the window loses focus or is hidden, and when the page goes
// away. Edits cannot be awaited on unload, so the unload flushes run inside
// `withKeepalive`: the writes they start are keep-alive requests.
//
// A view may also tell whether it holds unsaved edits; while one does, the
// browser asks before the page unloads.
import { withKeepalive } from './bridge';

export interface FlushEntry {
  flush: () => void;
  isDirty?: () => boolean;
}

const entries = new Set<FlushEntry>();
let enabled = true;

/** Registers a flush callback; returns the function that unregisters it. */
export function registerFlush(flush: () => void, isDirty?: () => boolean): () => void {
  const entry: FlushEntry = { flush, isDirty };
  entries.add(entry);
  return () => {
    entries.delete(entry);
  };
}

/** Calls every registered callback; returns how many ran. */
export function flushAll(): number {
  if (!enabled) return 0;
  let n = 0;
  for (const e of [...entries]) {
    try {
      e.flush();
    } catch (err) {
      // One broken view must not keep the others from saving.
      console.error(err);
    }
    n++;
  }
  return n;
}

export function hasUnsavedEdits(): boolean {
  for (const e of entries) if (e.isDirty?.()) return true;
  return false;
}

/** Stops (or resumes) flushing, e.g. once another page took over the session. */
export function setFlushEnabled(on: boolean): void {
  enabled = on;
}

/** Flush for a page that may be going away: writes go out as keep-alive requests. */
export function flushForUnload(): void {
  withKeepalive(() => flushAll());
}

/** Installs the window-level flush points; returns the uninstaller. */
export function installFlushPoints(target: Window = window): () => void {
  const onPageHide = () => flushForUnload();
  const onVisibility = () => {
    if (target.document.visibilityState === 'hidden') flushForUnload();
  };
  const onBlur = () => flushAll();
  const onBeforeUnload = (e: BeforeUnloadEvent) => {
    flushForUnload();
    if (enabled && hasUnsavedEdits()) {
      e.preventDefault();
      e.returnValue = '';
    }
  };
  target.addEventListener('pagehide', onPageHide);
  target.document.addEventListener('visibilitychange', onVisibility);
  target.addEventListener('blur', onBlur);
  target.addEventListener('beforeunload', onBeforeUnload);
  return () => {
    target.removeEventListener('pagehide', onPageHide);
    target.document.removeEventListener('visibilitychange', onVisibility);
    target.removeEventListener('blur', onBlur);
    target.removeEventListener('beforeunload', onBeforeUnload);
  };
}
