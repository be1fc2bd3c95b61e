// One live page. Two tabs would autosave the same chapter and boot twice, so
// each page claims the live session at start (`claim_session`); the core
// tells the previous page through a `session` event. That page writes its
// pending edits at once (before the new page can have opened the chapter),
// then stops: flushes are switched off, every further command is refused
// without being sent, and it offers "在此处继续" — claiming again, which
// makes the other page the stale one.
import { create } from 'zustand';
import { invoke, setInvokeGate } from './bridge';
import { onEvent } from './events';
import { flushAll, setFlushEnabled } from './flush';

export const SESSION_LOST_MESSAGE = '灯芯文坊已在另一个页面中打开，此页面已停止保存';

interface SessionState {
  sessionId: string;
  lost: boolean;
}

function newSessionId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  }
}

export const useSession = create<SessionState>(() => ({ sessionId: newSessionId(), lost: false }));

export function claimSession(): Promise<unknown> {
  return invoke('claim_session', { sessionId: useSession.getState().sessionId }, { quiet: true });
}

/** Handles a `session` event: another page is live unless the id is ours. */
export function onSessionEvent(data: { sessionId?: string } | null): void {
  const s = useSession.getState();
  if (!data || data.sessionId === s.sessionId || s.lost) return;
  flushAll();
  setFlushEnabled(false);
  useSession.setState({ lost: true });
}

/** Takes the session back for this page; the caller reloads its data. */
export async function takeOver(): Promise<void> {
  useSession.setState({ lost: false });
  setFlushEnabled(true);
  try {
    await claimSession();
  } catch (e) {
    useSession.setState({ lost: true });
    setFlushEnabled(false);
    throw e;
  }
}

export function installSession(): () => void {
  setInvokeGate((command) => (useSession.getState().lost && command !== 'claim_session' ? SESSION_LOST_MESSAGE : null));
  const off = onEvent('session', onSessionEvent);
  return () => {
    off();
    setInvokeGate(null);
  };
}
