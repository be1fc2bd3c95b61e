// The error panel: every uncaught error and every unhandled rejected promise
// adds a line ("[error] <stack or message>" / "[promise] <reason>") to a
// panel fixed at the bottom of the window, created on first use and kept
// until the page reloads. Failures the bridge already showed in the alert
// dialog, errors mentioning "resource id" and the browser's resize-observer
// loop notice are left out. Plain DOM and
// textContent only, so it works when React itself has failed.

let panel: HTMLElement | null = null;

function describe(x: unknown): string {
  if (x instanceof Error) return x.stack || x.message;
  if (typeof x === 'string') return x;
  try {
    return JSON.stringify(x);
  } catch {
    return String(x);
  }
}

export function appendErrorLine(line: string, doc: Document = document): void {
  if (/resource id/i.test(line)) return;
  // The browser's notice that a resize observer's work spilled into the next
  // frame: harmless, and not the author's concern.
  if (/ResizeObserver loop/i.test(line)) return;
  if (!panel || !panel.isConnected) {
    panel = doc.createElement('div');
    panel.className = 'qn-error-panel';
    panel.setAttribute('role', 'log');
    doc.body.appendChild(panel);
  }
  const row = doc.createElement('div');
  row.textContent = line;
  panel.appendChild(row);
  panel.scrollTop = panel.scrollHeight;
}

function wasReported(x: unknown): boolean {
  return Boolean(x && typeof x === 'object' && (x as { reported?: boolean }).reported);
}

export function installErrorPanel(target: Window = window): () => void {
  const onError = (e: ErrorEvent) => {
    if (wasReported(e.error)) return;
    appendErrorLine(`[error] ${describe(e.error ?? e.message)}`);
  };
  const onRejection = (e: PromiseRejectionEvent) => {
    if (wasReported(e.reason)) return;
    appendErrorLine(`[promise] ${describe(e.reason)}`);
  };
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
