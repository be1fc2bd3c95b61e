// Whether the core behind this page is still there.
//
// The page can outlive the program (a crash, an update, the terminal closed).
// When the event stream drops or a call cannot reach the core, the page
// asks the core for `app_info` every half second: no answer means the core
// is gone; a 401 means a new run of the program answers on this address
// with a token this page does not hold, so this page can never save again
// (the author continues in the page the new run opened). Both show a banner
// that stays until the core answers this page again.
import { create } from 'zustand';
import { getToken } from './bridge';
import { onConnection } from './events';

export type CoreLinkState = 'up' | 'lost' | 'replaced';

export const useCoreLink = create<{ state: CoreLinkState }>(() => ({ state: 'up' }));

const PROBE_MS = 500;
let probing: ReturnType<typeof setTimeout> | null = null;

export function isCoreLost(): boolean {
  return useCoreLink.getState().state !== 'up';
}

async function probeOnce(): Promise<CoreLinkState> {
  try {
    const res = await fetch('/api/invoke/app_info', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quillnest-Token': getToken() ?? '' },
      body: '{}',
      cache: 'no-store',
    });
    if (res.status === 401) return 'replaced';
    return res.ok ? 'up' : 'lost';
  } catch {
    return 'lost';
  }
}

/** Starts probing (once) until the core answers this page again. */
export function checkCoreLink(): void {
  if (probing) return;
  const step = async () => {
    const state = await probeOnce();
    useCoreLink.setState({ state });
    probing = state === 'up' ? null : setTimeout(() => void step(), PROBE_MS);
  };
  probing = setTimeout(() => void step(), 0);
}

export function installCoreLink(): () => void {
  const off = onConnection((connected) => {
    if (connected) useCoreLink.setState({ state: 'up' });
    else checkCoreLink();
  });
  return () => {
    off();
    if (probing) clearTimeout(probing);
    probing = null;
  };
}
