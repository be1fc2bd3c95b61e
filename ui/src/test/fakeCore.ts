// A stand-in for the core's bridge in unit tests: replaces `fetch` and
// answers POST /api/invoke/<command> from a table of handlers. A handler
// returns the JSON value, or throws to fail as the core does: a string is
// a failure of kind "Other", a `failure(kind, message)` one of that kind,
// both answered `{kind, message}` with the core's status for the kind.
// Unknown commands answer 404 with no body. Every call is recorded; the
// calls of an `invoke_batch` are answered from the same table, one by one,
// and recorded each as its own call.
import { vi } from 'vitest';
import type { ErrorKind } from '../shared/bridge';

type CoreKind = Exclude<ErrorKind, 'Unreachable'>;

/** The HTTP status the core answers a failure of each kind with. */
const STATUS: Record<CoreKind, number> = {
  InvalidArgument: 400,
  NotFound: 404,
  Conflict: 409,
  Cancelled: 499,
  Other: 500,
  Service: 502,
  Busy: 503,
};

export interface Failure {
  kind: CoreKind;
  message: string;
  partialText?: string;
}

/** A command failure of a kind, for a handler to throw. */
export function failure(kind: CoreKind, message: string, partialText?: string): Failure {
  return partialText === undefined ? { kind, message } : { kind, message, partialText };
}

function failureOf(e: unknown): Failure {
  if (typeof e === 'object' && e !== null && 'kind' in e && 'message' in e) return e as Failure;
  return { kind: 'Other', message: String(e) };
}

export type Handler = (args: any) => unknown;

export interface Call {
  command: string;
  args: any;
  keepalive: boolean;
  token: string | null;
}

export function fakeCore(handlers: Record<string, Handler>) {
  const calls: Call[] = [];
  const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
    const command = decodeURIComponent(String(url).replace('/api/invoke/', ''));
    const args = init.body ? JSON.parse(String(init.body)) : {};
    const headers = init.headers as Record<string, string>;
    calls.push({ command, args, keepalive: Boolean(init.keepalive), token: headers['X-Quillnest-Token'] ?? null });
    if (command === 'invoke_batch') {
      const out = [];
      for (const c of args.calls as { command: string; args: any }[]) {
        calls.push({ command: c.command, args: c.args, keepalive: Boolean(init.keepalive), token: headers['X-Quillnest-Token'] ?? null });
        const h = handlers[c.command];
        try {
          if (!h) throw failure('NotFound', `未知命令: ${c.command}`);
          out.push({ value: (await h(c.args)) ?? null });
        } catch (e) {
          const f = failureOf(e);
          out.push({ error: { kind: f.kind, message: f.message } });
        }
      }
      return new Response(JSON.stringify(out), { status: 200 });
    }
    const h = handlers[command];
    if (!h) return new Response('', { status: 404 });
    try {
      const value = await h(args);
      return new Response(JSON.stringify(value ?? null), { status: 200 });
    } catch (e) {
      const f = failureOf(e);
      return new Response(JSON.stringify(f), { status: STATUS[f.kind], headers: { 'Content-Type': 'application/json' } });
    }
  });
  vi.stubGlobal('fetch', fetchMock);
  return {
    calls,
    handlers,
    names: () => calls.map((c) => c.command),
    count: (command: string) => calls.filter((c) => c.command === command).length,
  };
}

/** A settings store plus the record listings a boot reads. */
export function bootHandlers(kv: Record<string, string> = {}, extra: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    kv_get: ({ key }) => (key in kv ? kv[key] : null),
    kv_set: ({ key, value }) => {
      kv[key] = value;
      return null;
    },
    list_sensitive_words: () => [],
    list_projects: () => [],
    list_style_templates: () => [],
    backup_database: () => '/tmp/backup.db',
    ...extra,
  };
}
