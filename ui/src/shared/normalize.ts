// Normalisation of the JSON-in-text columns as records arrive: a list field
// that is a list stays; a string is parsed and kept when it gives a list;
// anything else becomes an empty list. An object field likewise, where an
// array does not count as an object.

import type { Character, Row, Summary, WorldSetting } from './records';

export type { Row };

export function asList(v: unknown): unknown[] {
  if (Array.isArray(v)) return v;
  if (typeof v === 'string') {
    try {
      const p = JSON.parse(v);
      if (Array.isArray(p)) return p;
    } catch {
      // not JSON: an empty list
    }
  }
  return [];
}

export function asObject(v: unknown): Record<string, unknown> {
  const isObj = (x: unknown): x is Record<string, unknown> => x !== null && typeof x === 'object' && !Array.isArray(x);
  if (isObj(v)) return v;
  if (typeof v === 'string') {
    try {
      const p = JSON.parse(v);
      if (isObj(p)) return p;
    } catch {
      // not JSON: an empty object
    }
  }
  return {};
}

function rows(v: unknown): Row[] {
  return Array.isArray(v) ? (v as Row[]) : [];
}

export function normalizeCharacters(v: unknown): Character[] {
  return rows(v).map((c) => ({ ...c, aliases: asList(c.aliases), current_state: asObject(c.current_state) }) as unknown as Character);
}

export function normalizeWorld(v: unknown): WorldSetting[] {
  return rows(v).map((w) => ({ ...w, tags: asList(w.tags), related_ids: asList(w.related_ids) }) as unknown as WorldSetting);
}

export function normalizeSummaries(v: unknown): Summary[] {
  return rows(v).map((s) => ({ ...s, scope_ref_ids: asList(s.scope_ref_ids) }) as unknown as Summary);
}

export { rows as asRows };
