// Chapter edits kept in the browser while the core cannot take them.
//
// Stored in localStorage under `quillnest.kept.<book id>.<chapter id>`:
// keyed by the data, not by the page or the launch token, so the page a new
// run of the program opens (same address, see the remembered port in the
// core) finds them, also after this page was closed. An entry holds the
// fields typed but not saved, the revision they rest on and the time; it
// goes once the core has stored them or the author has decided.
export interface KeptEdit {
  projectId: string;
  chapterId: string;
  /** The chapter's title as this page knew it, for the offer. */
  title: string;
  fields: Partial<Record<'title' | 'outline' | 'key_details' | 'content', string>>;
  baseRevision?: number;
  keptAt: number;
}

const PREFIX = 'quillnest.kept.';

const keyOf = (projectId: string, chapterId: string) => `${PREFIX}${projectId}.${chapterId}`;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function keepEdit(k: KeptEdit): boolean {
  try {
    storage()?.setItem(keyOf(k.projectId, k.chapterId), JSON.stringify(k));
    return true;
  } catch {
    // Full or unavailable: the edit stays in the page's memory only.
    return false;
  }
}

export function dropKept(projectId: string, chapterId: string): void {
  try {
    storage()?.removeItem(keyOf(projectId, chapterId));
  } catch {
    // nothing to do
  }
}

export function listKept(): KeptEdit[] {
  const s = storage();
  if (!s) return [];
  const out: KeptEdit[] = [];
  for (let i = 0; i < s.length; i++) {
    const key = s.key(i);
    if (!key || !key.startsWith(PREFIX)) continue;
    try {
      const v = JSON.parse(s.getItem(key) ?? '') as KeptEdit;
      if (v && typeof v.chapterId === 'string' && typeof v.projectId === 'string' && v.fields) out.push(v);
    } catch {
      // A damaged entry is left for the author's storage tools, never shown.
    }
  }
  return out.sort((a, b) => a.keptAt - b.keptAt);
}
