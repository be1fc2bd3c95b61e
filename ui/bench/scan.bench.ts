// Benchmark: the sensitive-word scan of 5,000 words over a 30,000-字
// chapter (target ≤ 5 ms), against one indexOf loop per word as the
// baseline. Run: npx vitest bench --run --dir bench
import { bench, describe } from 'vitest';
import { scanSensitive, type SensitiveWord } from '../src/features/bible/sensitive/scan';

let seed = 42;
const rnd = (n: number) => {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return seed % n;
};
const POOL = '的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天去能对小多然于心学么之都好看起发当没成只如事把还用第样道想作种开美总从无情己面最女但现前些所同日手又行意动方期它头经长儿回位分爱老因很给名法间';
const PUNCT = '，，，。。！？';

function text(n: number): string {
  let out = '';
  while (out.length < n) {
    const len = 6 + rnd(14);
    for (let i = 0; i < len; i++) out += POOL[rnd(POOL.length)];
    out += PUNCT[rnd(PUNCT.length)];
    if (rnd(12) === 0) out += '\n';
  }
  return out.slice(0, n);
}

const chapter = text(30000);
const words: SensitiveWord[] = [];
const seen = new Set<string>();
while (words.length < 5000) {
  const w = text(2 + rnd(3)).replace(/[，。！？\n]/g, '');
  if (w.length >= 2 && !seen.has(w)) {
    seen.add(w);
    words.push({ word: w, category: '通用', enabled: true });
  }
}

function naive(t: string, list: SensitiveWord[]) {
  const hits: { word: string; index: number; order: number }[] = [];
  list.forEach((w, order) => {
    for (let i = t.indexOf(w.word); i >= 0; i = t.indexOf(w.word, i + w.word.length)) hits.push({ word: w.word, index: i, order });
  });
  return hits.sort((a, b) => a.index - b.index || a.order - b.order);
}

describe(`scan: 5,000 words over 30,000 字 (${scanSensitive(chapter, words).length} hits)`, () => {
  bench('automaton cached (typing: the list is unchanged)', () => {
    scanSensitive(chapter, words);
  });
  bench('automaton built and scanned (the list just changed)', () => {
    scanSensitive(chapter, [...words]);
  });
  bench('baseline: one indexOf loop per word', () => {
    naive(chapter, words);
  });
});
