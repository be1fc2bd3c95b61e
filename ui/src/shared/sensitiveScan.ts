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
//
// The scan runs over the whole chapter while the author types, so its
// inner loop touches typed arrays only: the root's moves are a table by
// UTF-16 unit, the other moves an open-addressing hash of (node, unit), and
// hits are gathered as numbers (start × words + entry) that sort natively
// before they become objects.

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
  wordLength: Int32Array;
  /** The root's move for each UTF-16 unit (0: stay at the root). */
  rootNext: Int32Array;
  /** Moves of the other nodes: slots keyed by node and unit. */
  slotNode: Int32Array; // -1: empty slot
  slotUnit: Uint16Array;
  slotNext: Int32Array;
  slotMask: number;
  fail: Int32Array;
  /** Entries (indexes into `words`) ending exactly at a node: outList[outStart[s] .. outStart[s + 1]). */
  outStart: Int32Array;
  outList: Int32Array;
  /** The nearest node on the fail chain that has entries of its own (0: none). */
  dict: Int32Array;
}

const slotOf = (node: number, unit: number, mask: number) =>
  (Math.imul(node, 0x9e3779b1) ^ Math.imul(unit, 0x85ebca6b)) & mask;

function moveOf(a: Automaton, node: number, unit: number): number {
  if (node === 0) return a.rootNext[unit];
  for (let i = slotOf(node, unit, a.slotMask); ; i = (i + 1) & a.slotMask) {
    const n = a.slotNode[i];
    if (n === -1) return -1;
    if (n === node && a.slotUnit[i] === unit) return a.slotNext[i];
  }
}

function build(list: readonly SensitiveWord[]): Automaton {
  const words = list.filter((w) => w.enabled && typeof w.word === 'string' && w.word.length > 0);
  // The trie, with maps while it grows (built once per list).
  const next: Map<number, number>[] = [new Map()];
  const ends: number[][] = [[]];
  words.forEach((w, i) => {
    let s = 0;
    for (let k = 0; k < w.word.length; k++) {
      const c = w.word.charCodeAt(k);
      let t = next[s].get(c);
      if (t === undefined) {
        t = next.length;
        next.push(new Map());
        ends.push([]);
        next[s].set(c, t);
      }
      s = t;
    }
    ends[s].push(i);
  });
  const n = next.length;
  const edges = n - 1;
  let size = 16;
  while (size < edges * 2) size *= 2;
  const a: Automaton = {
    words,
    wordLength: Int32Array.from(words, (w) => w.word.length),
    rootNext: new Int32Array(0x10000),
    slotNode: new Int32Array(size).fill(-1),
    slotUnit: new Uint16Array(size),
    slotNext: new Int32Array(size),
    slotMask: size - 1,
    fail: new Int32Array(n),
    outStart: new Int32Array(n + 1),
    outList: new Int32Array(words.length),
    dict: new Int32Array(n),
  };
  let o = 0;
  for (let s = 0; s < n; s++) {
    a.outStart[s] = o;
    for (const i of ends[s]) a.outList[o++] = i;
    for (const [c, t] of next[s]) {
      if (s === 0) {
        a.rootNext[c] = t;
        continue;
      }
      let i = slotOf(s, c, a.slotMask);
      while (a.slotNode[i] !== -1) i = (i + 1) & a.slotMask;
      a.slotNode[i] = s;
      a.slotUnit[i] = c;
      a.slotNext[i] = t;
    }
  }
  a.outStart[n] = o;
  const hasOwn = (s: number) => a.outStart[s + 1] > a.outStart[s];
  // Fail links breadth first.
  const queue: number[] = [...next[0].values()];
  for (let qi = 0; qi < queue.length; qi++) {
    const s = queue[qi];
    for (const [c, t] of next[s]) {
      let f = a.fail[s];
      let g = moveOf(a, f, c);
      while (g <= 0 && f !== 0) {
        f = a.fail[f];
        g = moveOf(a, f, c);
      }
      a.fail[t] = g > 0 && g !== t ? g : 0;
      a.dict[t] = hasOwn(a.fail[t]) ? a.fail[t] : a.dict[a.fail[t]];
      queue.push(t);
    }
  }
  return a;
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
  const count = a.words.length;
  if (count === 0) return [];
  const { rootNext, slotNode, slotUnit, slotNext, slotMask, fail, outStart, outList, dict, wordLength } = a;
  const lastEnd = new Int32Array(count);
  let found = new Float64Array(256);
  let nFound = 0;
  let s = 0;
  for (let pos = 0; pos < text.length; pos++) {
    const c = text.charCodeAt(pos);
    // Follow fail links until a node has a move on c (the root always has: itself).
    let t = -1;
    while (s !== 0) {
      for (let i = slotOf(s, c, slotMask); ; i = (i + 1) & slotMask) {
        const node = slotNode[i];
        if (node === -1) break;
        if (node === s && slotUnit[i] === c) {
          t = slotNext[i];
          break;
        }
      }
      if (t !== -1) break;
      s = fail[s];
    }
    s = t !== -1 ? t : rootNext[c];
    for (let m = outStart[s + 1] > outStart[s] ? s : dict[s]; m !== 0; m = dict[m]) {
      for (let k = outStart[m]; k < outStart[m + 1]; k++) {
        const i = outList[k];
        const start = pos + 1 - wordLength[i];
        if (start >= lastEnd[i]) {
          lastEnd[i] = pos + 1;
          if (nFound === found.length) {
            const grown = new Float64Array(found.length * 2);
            grown.set(found);
            found = grown;
          }
          found[nFound++] = start * count + i;
        }
      }
    }
  }
  // By offset, then list order: exactly the order of start × count + entry.
  const keys = found.subarray(0, nFound).sort();
  const hits: Hit[] = new Array(nFound);
  for (let k = 0; k < nFound; k++) {
    const i = keys[k] % count;
    const w = a.words[i];
    hits[k] = { word: w.word, category: w.category, index: (keys[k] - i) / count };
  }
  return hits;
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
