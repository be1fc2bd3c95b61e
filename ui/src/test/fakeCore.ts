// A stand-in for the core's bridge in unit tests: replaces `fetch` and
// answers POST /api/invoke/<command> from a table of handlers. A handler
// returns the JSON value, or throws a string to answer 400 with that error
// text. Unknown commands answer 404. Every call is recorded.
import { vi } from 'vitest';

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
    const h = handlers[command];
    if (!h) return new Response('', { status: 404 });
    try {
      const value = await h(args);
      return new Response(JSON.stringify(value ?? null), { status: 200 });
    } catch (e) {
      return new Response(String(e), { status: 400, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });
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
