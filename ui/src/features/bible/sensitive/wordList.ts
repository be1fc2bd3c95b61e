import type { WordRow } from '../../../shared/answers';
export type { WordRow };
// Pure pieces of the sensitive-word page: reading an import text into
// words, grouping the listed words by category, the category colour, and a
// strict UTF-8 reading of imported files.

/** Words of an import text: one a line; before a tab, else before a comma. */
export function parseImportLines(text: string): string[] {
  const words: string[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    const cut = line.includes('\t') ? line.split('\t')[0] : line.split(/[,，]/)[0];
    const word = cut.trim();
    if (word) words.push(word);
  }
  return words;
}

/** Splits an import into the words to add and the number skipped as duplicates. */
export function planImport(words: readonly string[], existing: Iterable<string>): { add: string[]; skipped: number } {
  const taken = new Set(existing);
  const add: string[] = [];
  let skipped = 0;
  for (const word of words) {
    if (taken.has(word)) {
      skipped++;
    } else {
      taken.add(word);
      add.push(word);
    }
  }
  return { add, skipped };
}

export const CATEGORY_COLORS = ['sky', 'emerald', 'amber', 'red', 'violet', 'indigo'] as const;

export function categoryColor(category: string): (typeof CATEGORY_COLORS)[number] {
  let h = 0;
  for (const ch of category) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return CATEGORY_COLORS[h % CATEGORY_COLORS.length];
}

const collator = new Intl.Collator('zh-CN');

/**
 * The listed words (containing the trimmed search text), sorted by word in
 * Chinese order, grouped by category; larger groups first, equal sizes in
 * the order their first word appeared.
 */
export function groupWords(list: readonly WordRow[], search: string): { category: string; words: WordRow[] }[] {
  const q = search.trim();
  const shown = list.filter((w) => w.word.includes(q)).sort((a, b) => collator.compare(a.word, b.word));
  const groups = new Map<string, WordRow[]>();
  for (const w of shown) {
    const g = groups.get(w.category);
    if (g) g.push(w);
    else groups.set(w.category, [w]);
  }
  return [...groups.entries()]
    .map(([category, words], order) => ({ category, words, order }))
    .sort((a, b) => b.words.length - a.words.length || a.order - b.order)
    .map(({ category, words }) => ({ category, words }));
}

/** Reads file bytes as UTF-8, refusing anything else (a legacy code page). */
export function decodeUtf8Strict(bytes: ArrayBuffer | Uint8Array): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new Error('文件不是 UTF-8 编码的文本，请另存为 UTF-8 后再导入');
  }
}
