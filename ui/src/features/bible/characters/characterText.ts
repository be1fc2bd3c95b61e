// Text forms of a character's list and object fields in the editor.

/** "key=value" lines: split at the first "=" (not at column 0), trimmed; later keys win. */
export function parseStateText(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const line of text.split('\n')) {
    const i = line.indexOf('=');
    if (i <= 0) continue;
    const key = line.slice(0, i).trim();
    if (!key) continue;
    out[key] = line.slice(i + 1).trim();
  }
  return out;
}

export function stateToText(state: unknown): string {
  if (!state || typeof state !== 'object' || Array.isArray(state)) return '';
  return Object.entries(state as Record<string, unknown>)
    .map(([k, v]) => `${k}=${typeof v === 'string' ? v : JSON.stringify(v)}`)
    .join('\n');
}

export function stateEntries(state: unknown): [string, string][] {
  if (!state || typeof state !== 'object' || Array.isArray(state)) return [];
  return Object.entries(state as Record<string, unknown>).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]);
}

export function aliasesOf(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}
