// Benchmark: marking the changes between two versions of a 30,000-字
// chapter (target ≤ 100 ms): an edited chapter (a sentence changed in
// every tenth paragraph, a paragraph rewritten in every 25th) and a fully
// rewritten one, with the paragraph-then-sentence diff the page uses,
// against plain character and word diffs of the same texts.
// Run: npx vitest bench --run --dir bench diff
import { bench, describe } from 'vitest';
import { diffChars, diffWords } from 'diff';
import { diffText } from '../src/shared/textDiff';

let seed = 7;
const rnd = (n: number) => {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return seed % n;
};
const POOL = '的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天去能对小多然于心学么之都好看起';
const sentence = () => {
  let s = '';
  const len = 8 + rnd(20);
  for (let i = 0; i < len; i++) s += POOL[rnd(POOL.length)];
  return s + '。';
};
const paragraph = () => Array.from({ length: 5 + rnd(5) }, sentence).join('');
const paras: string[] = [];
while (paras.join('\n').length < 30000) paras.push(paragraph());
const before = paras.join('\n');
const edited = paras.map((p, i) => (i % 10 === 3 ? sentence() + p.slice(12) : i % 25 === 7 ? paragraph() : p)).join('\n');
const rewritten = paras.map(() => paragraph()).join('\n');

describe('diff of a 30,000-字 chapter, edited', () => {
  bench('paragraphs then sentences (page)', () => void diffText(before, edited));
  bench('diffChars, 1 s cap', () => void diffChars(before, edited, { timeout: 1000 }));
  bench('diffWords, 1 s cap', () => void diffWords(before, edited, { timeout: 1000 }));
});

describe('diff of a 30,000-字 chapter, rewritten', () => {
  bench('paragraphs then sentences (page)', () => void diffText(before, rewritten));
});
