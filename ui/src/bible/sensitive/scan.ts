// The sensitive-word scan used by the chapter editor.
//
// Every enabled, non-empty word of the list is looked for in the text,
// exactly (case-sensitive, no normalisation). Occurrences of one word do not
// overlap (the search for a word continues right after its last hit), while
// different words may hit overlapping places and all count. Hits come back
// sorted by offset; hits at the same offset keep the list order. Offsets
// are UTF-16 indexes, as the text area counts them.
//
// Long lists stay fast: the words are compiled once per list into an
// Aho–Corasick automaton that reads the text a single time, instead of one
// search per word. The automaton is cached for the last list seen (the
// store replaces the list array on every change).

export interface SensitiveWord {
  id?: number;
  word: string;
  category: string;
  enabled: boolean | number;
}

export interface Hit {
  word: string;
  category: string;
  index: number;
}

interface Automaton {
  words: SensitiveWord[]; // the enabled entries, in list order
  next: Map<number, number>[];
  fail: Int32Array;
  /** Entries (indexes into `words`) whose word ends exactly at a node. */
  out: number[][];
  /** The nearest node on the fail chain that has entries of its own (0: none). */
  dict: Int32Array;
}

function build(list: readonly SensitiveWord[]): Automaton {
  const words = list.filter((w) => w.enabled && typeof w.word === 'string' && w.word.length > 0);
  const next: Map<number, number>[] = [new Map()];
  const out: number[][] = [[]];
  words.forEach((w, i) => {
    let s = 0;
    for (let k = 0; k < w.word.length; k++) {
      const c = w.word.charCodeAt(k);
      let t = next[s].get(c);
      if (t === undefined) {
        t = next.length;
        next.push(new Map());
        out.push([]);
        next[s].set(c, t);
      }
      s = t;
    }
    out[s].push(i);
  });
  const n = next.length;
  const fail = new Int32Array(n);
  const dict = new Int32Array(n);
  const queue: number[] = [];
  for (const t of next[0].values()) queue.push(t);
  for (let qi = 0; qi < queue.length; qi++) {
    const s = queue[qi];
    for (const [c, t] of next[s]) {
      let f = fail[s];
      while (f !== 0 && !next[f].has(c)) f = fail[f];
      const g = next[f].get(c);
      fail[t] = g !== undefined && g !== t ? g : 0;
      dict[t] = out[fail[t]].length > 0 ? fail[t] : dict[fail[t]];
      queue.push(t);
    }
  }
  return { words, next, fail, out, dict };
}

let cachedList: readonly SensitiveWord[] | null = null;
let cached: Automaton | null = null;

function automatonFor(list: readonly SensitiveWord[]): Automaton {
  if (cachedList !== list || !cached) {
    cached = build(list);
    cachedList = list;
  }
  return cached;
}

export function scanSensitive(text: string, list: readonly SensitiveWord[]): Hit[] {
  if (!text || list.length === 0) return [];
  const a = automatonFor(list);
  if (a.words.length === 0) return [];
  const lastEnd = new Int32Array(a.words.length);
  const found: { index: number; order: number }[] = [];
  let s = 0;
  for (let pos = 0; pos < text.length; pos++) {
    const c = text.charCodeAt(pos);
    let t = a.next[s].get(c);
    while (t === undefined && s !== 0) {
      s = a.fail[s];
      t = a.next[s].get(c);
    }
    s = t ?? 0;
    for (let m = a.out[s].length > 0 ? s : a.dict[s]; m !== 0; m = a.dict[m]) {
      for (const i of a.out[m]) {
        const start = pos + 1 - a.words[i].word.length;
        if (start >= lastEnd[i]) {
          lastEnd[i] = pos + 1;
          found.push({ index: start, order: i });
        }
      }
    }
  }
  found.sort((x, y) => x.index - y.index || x.order - y.order);
  return found.map(({ index, order }) => ({ word: a.words[order].word, category: a.words[order].category, index }));
}

/** The number of hits and the distinct hit words in first-hit order. */
export function summarizeHits(hits: readonly Hit[]): { total: number; words: string[] } {
  const seen = new Set<string>();
  for (const h of hits) seen.add(h.word);
  return { total: hits.length, words: [...seen] };
}

/** "敏感词命中 N 处（a、b、c 等）" and its tooltip. */
export function hitButtonText(hits: readonly Hit[]): { text: string; title: string } {
  const { total, words } = summarizeHits(hits);
  const shown = words.slice(0, 3).join('、') + (words.length > 3 ? ' 等' : '');
  return { text: `敏感词命中 ${total} 处（${shown}）`, title: `命中词：${words.join('、')}（点击逐个跳转）` };
}
