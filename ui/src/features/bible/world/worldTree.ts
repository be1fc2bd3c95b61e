// The world-settings tree. An entry is a child of its parent when the parent
// is in the same shown set; every other entry is a root. Stored data may
// hold a cycle (a → b → a): drawing keeps a visited set, so nothing recurses
// for ever, and entries the walk from the roots never reached are shown as
// roots too, so nothing is hidden.
import type { Row } from '../../../shared/normalize';

export const CATEGORIES = ['地理', '势力', '力量体系', '规则', '时间线'] as const;

export interface TreeNode<T extends Row = Row> {
  entry: T;
  children: TreeNode<T>[];
}

function idOf(r: Row): string {
  return String(r.id);
}

function parentOf(r: Row): string | null {
  return typeof r.parent_id === 'string' && r.parent_id ? r.parent_id : null;
}

export function buildTree<T extends Row>(entries: T[]): TreeNode<T>[] {
  const ids = new Set(entries.map(idOf));
  const kids = new Map<string, T[]>();
  const roots: T[] = [];
  for (const e of entries) {
    const p = parentOf(e);
    if (p && ids.has(p) && p !== idOf(e)) {
      const list = kids.get(p) ?? [];
      list.push(e);
      kids.set(p, list);
    } else {
      roots.push(e);
    }
  }
  const visited = new Set<string>();
  const walk = (e: T): TreeNode<T> => {
    visited.add(idOf(e));
    const children: TreeNode<T>[] = [];
    for (const k of kids.get(idOf(e)) ?? []) if (!visited.has(idOf(k))) children.push(walk(k));
    return { entry: e, children };
  };
  const out: TreeNode<T>[] = [];
  for (const r of roots) if (!visited.has(idOf(r))) out.push(walk(r));
  // Entries on a cycle are reached from no root: each unreached one becomes a root.
  for (const e of entries) if (!visited.has(idOf(e))) out.push(walk(e));
  return out;
}

/** The ids of `id`'s descendants (cycle-safe). */
export function descendants(entries: Row[], id: string): Set<string> {
  const out = new Set<string>();
  const stack = [id];
  while (stack.length) {
    const cur = stack.pop()!;
    for (const e of entries) {
      if (parentOf(e) === cur && !out.has(idOf(e)) && idOf(e) !== id) {
        out.add(idOf(e));
        stack.push(idOf(e));
      }
    }
  }
  return out;
}

/** Entries the editor may offer as parent: same category, neither the entry itself nor its descendants. */
export function parentOptions(entries: Row[], entry: Row): Row[] {
  const self = typeof entry.id === 'string' ? entry.id : '';
  const banned = self ? descendants(entries, self) : new Set<string>();
  return entries.filter((e) => e.category === entry.category && idOf(e) !== self && !banned.has(idOf(e)));
}

/** The direct children of `id` among all entries. */
export function childrenOf(entries: Row[], id: string): Row[] {
  return entries.filter((e) => parentOf(e) === id && idOf(e) !== id);
}
