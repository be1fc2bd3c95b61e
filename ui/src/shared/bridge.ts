// The one bridge client: every command of the core goes through `invoke`.
//
// The core serves this page on 127.0.0.1 and hands it a per-launch token:
// inside the program's own window as `window.__quillnestToken`, set before
// the page runs; in a browser tab in the address (`#token=…`). The token is
// kept in sessionStorage at start so that hash routing can reuse the
// fragment; it travels in the `X-Quillnest-Token` header of every call.
//
// Failures: a command answers `{kind, message}` (and `partialText` when a
// model stream was cut) with a non-2xx status; a refusal before any command
// runs answers plain text. The bridge turns every failure (refusal, dead
// core, command error) into a `BridgeError` whose message is the text to
// show and whose `kind` is what callers decide by (a stale write is
// "Conflict", never a test of the words). Unless the caller passes
// `quiet`, the failure is shown in the alert dialog ("提示"), prefixed by the
// caller's failure phrase when it gives one ("保存失败：<message>"), and the
// error is marked as reported so the error panel does not show it twice.
import type { ErrorKind } from './answers';
import type { ArgsOf, CommandName, ResultOf } from './commands';
import { showAlert } from './dialogs';

const TOKEN_KEY = 'quillnest.token';

export type { ErrorKind };

const CORE_KINDS: readonly string[] = ['Conflict', 'NotFound', 'InvalidArgument', 'Busy', 'Cancelled', 'Service', 'Other'];

/** A failure as the core told it: its words, its kind, and a cut stream's text. */
export class CoreError extends Error {
  readonly kind: ErrorKind;
  /** The text a cut model stream had delivered before the failure. */
  readonly partialText?: string;
  constructor(message: string, kind: ErrorKind, partialText?: string) {
    super(message);
    this.name = 'CoreError';
    this.kind = kind;
    if (partialText) this.partialText = partialText;
  }
}

/** A command's failure (or a call that could not reach the core). */
export class BridgeError extends CoreError {
  /** HTTP status, or 0 when the core could not be reached. */
  readonly status: number;
  readonly command: string;
  /** Set once the failure has been shown to the author. */
  reported = false;
  constructor(command: string, status: number, message: string, kind?: ErrorKind, partialText?: string) {
    super(message, kind ?? (status === 0 ? 'Unreachable' : status === 404 ? 'NotFound' : 'Other'), partialText);
    this.name = 'BridgeError';
    this.command = command;
    this.status = status;
  }
}

/** The kind of any thrown value: a command's or a job's failure kind, else "Other". */
export function errorKind(e: unknown): ErrorKind {
  return e instanceof CoreError ? e.kind : 'Other';
}

/** The core's kind names, else null (an answer of an older or foreign core). */
export function coreKind(v: unknown): ErrorKind | null {
  return typeof v === 'string' && CORE_KINDS.includes(v) ? (v as ErrorKind) : null;
}

/** A command's failure answer, `{kind, message, partialText?}`, or null for any other body. */
function commandFailure(body: string): { kind: ErrorKind; message: string; partialText?: string } | null {
  let v: unknown;
  try {
    v = JSON.parse(body);
  } catch {
    return null;
  }
  if (typeof v !== 'object' || v === null) return null;
  const { kind, message, partialText } = v as Record<string, unknown>;
  const known = coreKind(kind);
  if (!known || typeof message !== 'string') return null;
  return { kind: known, message, partialText: typeof partialText === 'string' ? partialText : undefined };
}

export interface InvokeOptions {
  /** Leave the failure to the caller: no alert. */
  quiet?: boolean;
  /** Phrase put before the message in the alert, e.g. "保存失败". */
  failure?: string;
  /** Send as a keep-alive request (survives the page unloading). */
  keepalive?: boolean;
}

let token: string | null = null;
let keepaliveDepth = 0;
let gate: ((command: string) => string | null) | null = null;
let beforeTaskStart: (() => void) | null = null;
const inFlight = new Set<Promise<unknown>>();

declare global {
  interface Window {
    __quillnestToken?: string;
  }
}

/** Reads `#token=…` from the address (once), keeps it, and cleans the address. */
export function initToken(loc: Location = window.location, store: Storage = window.sessionStorage): string | null {
  const m = /^#token=([^&/]+)/.exec(loc.hash);
  const given = typeof window !== 'undefined' ? window.__quillnestToken : undefined;
  if (typeof given === 'string' && given) {
    token = given;
  } else if (m) {
    token = decodeURIComponent(m[1]);
    try {
      store.setItem(TOKEN_KEY, token);
    } catch {
      // Storage may be unavailable (private mode); the token stays in memory.
    }
    history.replaceState(null, '', loc.pathname + loc.search + '#/');
  } else {
    try {
      token = store.getItem(TOKEN_KEY);
    } catch {
      token = null;
    }
  }
  return token;
}

export function getToken(): string | null {
  return token;
}

export function setToken(t: string | null): void {
  token = t;
}

/**
 * Calls issued synchronously inside `fn` are sent as keep-alive requests, so
 * a flush run from `pagehide` still reaches the core after the page is gone.
 */
export function withKeepalive<T>(fn: () => T): T {
  keepaliveDepth++;
  try {
    return fn();
  } finally {
    keepaliveDepth--;
  }
}

/**
 * A check run before every call; returning a message refuses the call
 * without sending it (used once another page has taken over the session).
 */
export function setInvokeGate(fn: ((command: string) => string | null) | null): void {
  gate = fn;
}

/** Called synchronously before a `start_*` command is sent (inside the click). */
export function setBeforeTaskStart(fn: (() => void) | null): void {
  beforeTaskStart = fn;
}

function statusMessage(command: string, status: number, body: string): string {
  switch (status) {
    case 400:
      return body || '操作失败';
    case 401:
      return '访问凭证无效：请使用 quillnest 启动时给出的地址重新打开页面';
    case 403:
      return '请求被拒绝：只能从本机的灯芯文坊页面访问';
    case 404:
      return `未知命令：${command}`;
    case 413:
      return '提交的内容过大';
    default:
      return body ? `${body}（HTTP ${status}）` : `本地服务出错（HTTP ${status}）`;
  }
}

async function send(command: string, args: object, keepalive: boolean): Promise<unknown> {
  const refusal = gate?.(command);
  if (refusal) throw new BridgeError(command, 0, refusal);
  if (command.startsWith('start_')) beforeTaskStart?.();
  let res: Response;
  try {
    res = await fetch(`/api/invoke/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quillnest-Token': token ?? '' },
      body: JSON.stringify(args),
      keepalive,
      cache: 'no-store',
    });
  } catch {
    throw new BridgeError(command, 0, '无法连接灯芯文坊本地服务，请确认程序仍在运行');
  }
  const text = await res.text();
  if (!res.ok) {
    const failure = commandFailure(text);
    if (failure) throw new BridgeError(command, res.status, failure.message || '操作失败', failure.kind, failure.partialText);
    throw new BridgeError(command, res.status, statusMessage(command, res.status, text));
  }
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    throw new BridgeError(command, res.status, `本地服务的回答无法解析：${command}`);
  }
}

/**
 * Runs one command of the core, typed by the command map (commands.ts). See
 * the module comment for failures.
 */
export async function invoke<K extends CommandName>(command: K, args: ArgsOf<K>, opts: InvokeOptions = {}): Promise<ResultOf<K>> {
  const keepalive = opts.keepalive ?? keepaliveDepth > 0;
  const call = send(command, args, keepalive);
  inFlight.add(call);
  const done = () => inFlight.delete(call);
  call.then(done, done);
  try {
    return (await call) as ResultOf<K>;
  } catch (e) {
    const err = e instanceof BridgeError ? e : new BridgeError(command, 0, String((e as Error)?.message ?? e));
    if (!opts.quiet) {
      err.reported = true;
      showAlert(opts.failure ? `${opts.failure}：${err.message}` : err.message);
    }
    throw err;
  }
}

/** One call of a batch: a command of the map with its arguments. */
export type BatchCall = { [K in CommandName]: { command: K; args: ArgsOf<K> } }[CommandName];

/** How one call of a batch ended: its value, or its failure as a `BridgeError`. */
export type Settled<T> = { ok: true; value: T } | { ok: false; error: BridgeError };

type BatchResults<C extends readonly BatchCall[]> = { -readonly [I in keyof C]: Settled<ResultOf<C[I]['command']>> };

/** Builds a batch call, typed by the command map. */
export function batchCall<K extends CommandName>(command: K, args: ArgsOf<K>): { command: K; args: ArgsOf<K> } {
  return { command, args };
}

/**
 * Runs several commands in one request (`invoke_batch`): the core runs them
 * one after another in the given order, each as if called alone, and the
 * answer settles each on its own, so one failing call leaves the others'
 * values. Failures are never shown here: the caller decides per call. A
 * failure of the request itself (a dead core) settles every call with it.
 */
export async function invokeBatch<const C extends readonly BatchCall[]>(calls: C): Promise<BatchResults<C>> {
  let answers: unknown;
  try {
    answers = await invoke('invoke_batch', { calls: calls.map((c) => ({ command: c.command, args: c.args })) }, { quiet: true });
  } catch (e) {
    const err = e instanceof BridgeError ? e : new BridgeError('invoke_batch', 0, String(e));
    return calls.map(() => ({ ok: false, error: err })) as BatchResults<C>;
  }
  const list = Array.isArray(answers) ? (answers as unknown[]) : [];
  return calls.map((c, i) => {
    const a = list[i] as { value?: unknown; error?: { kind?: unknown; message?: unknown } } | undefined;
    if (a && 'value' in a) return { ok: true, value: a.value };
    const kind = typeof a?.error?.kind === 'string' && CORE_KINDS.includes(a.error.kind) ? (a.error.kind as ErrorKind) : 'Other';
    const message = typeof a?.error?.message === 'string' ? a.error.message : `本地服务的回答无法解析：${c.command}`;
    return { ok: false, error: new BridgeError(c.command, 0, message, kind) };
  }) as BatchResults<C>;
}

/** Resolves once no command is on its way (those sent meanwhile included). */
export async function whenSettled(): Promise<void> {
  while (inFlight.size > 0) await Promise.allSettled([...inFlight]);
}

/** The message of any thrown value, for texts such as "初始化失败：<message>". */
export function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}
