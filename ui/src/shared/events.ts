// The event stream from the core: Server-Sent Events at /api/events.
//
// Views subscribe by event type (`hello`, `task`, `delta`, `toast`,
// `notification`, `session`, `update_progress`). The first event of every
// connection is `hello` with the state of every task, so a page that
// reconnects catches up without asking. EventSource retries by itself after
// a dropped connection; when the browser gives up (the stream was refused or
// the core went away for good) we open a new one with a growing delay.
import { getToken } from './bridge';
import type { TaskState } from './answers';
import type { ToastTone } from './toasts';

export const EVENT_TYPES = ['hello', 'task', 'delta', 'toast', 'notification', 'session', 'update_progress'] as const;
export type EventType = (typeof EVENT_TYPES)[number];

/** The data of each event type as the core sends it (null when it was not JSON). */
export interface EventData {
  hello: { tasks?: TaskState[] } | null;
  task: TaskState | null;
  delta: { taskId: string; kind: string; text: string } | null;
  toast: { message?: string; kind?: ToastTone } | null;
  notification: { title?: string; body?: string; tag?: string } | null;
  session: { sessionId?: string } | null;
  update_progress: { downloaded?: number; total?: number } | null;
}

type Listener = (data: unknown) => void;

const listeners = new Map<string, Set<Listener>>();
const connectionListeners = new Set<(connected: boolean) => void>();
let source: EventSource | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let retryDelay = 500;
let connected = false;

/** Subscribes to one event type; returns the unsubscriber. */
export function onEvent<K extends EventType>(type: K, fn: (data: EventData[K]) => void): () => void {
  let set = listeners.get(type);
  if (!set) listeners.set(type, (set = new Set()));
  const listener = fn as Listener;
  set.add(listener);
  return () => {
    set!.delete(listener);
  };
}

/** Subscribes to connection changes (true once `hello` arrived, false on loss). */
export function onConnection(fn: (connected: boolean) => void): () => void {
  connectionListeners.add(fn);
  return () => {
    connectionListeners.delete(fn);
  };
}

export function isConnected(): boolean {
  return connected;
}

/** Delivers one event to its listeners (also used by tests). */
export function dispatchEvent(type: string, data: unknown): void {
  for (const fn of [...(listeners.get(type) ?? [])]) {
    try {
      fn(data);
    } catch (err) {
      console.error(err);
    }
  }
}

function setConnected(on: boolean): void {
  if (connected === on) return;
  connected = on;
  for (const fn of [...connectionListeners]) fn(on);
}

function parse(e: MessageEvent): unknown {
  try {
    return JSON.parse(e.data);
  } catch {
    return null;
  }
}

/** Opens the stream (once); later calls do nothing while it is open. */
export function connectEvents(): void {
  if (source || typeof EventSource === 'undefined') return;
  const es = new EventSource(`/api/events?token=${encodeURIComponent(getToken() ?? '')}`);
  source = es;
  for (const type of EVENT_TYPES) {
    es.addEventListener(type, (e) => {
      if (type === 'hello') {
        retryDelay = 500;
        setConnected(true);
      }
      dispatchEvent(type, parse(e as MessageEvent));
    });
  }
  es.onerror = () => {
    setConnected(false);
    if (es.readyState === EventSource.CLOSED) {
      source = null;
      retryTimer = setTimeout(() => {
        retryTimer = null;
        connectEvents();
      }, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 5000);
    }
  };
}

export function disconnectEvents(): void {
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  source?.close();
  source = null;
  setConnected(false);
}
