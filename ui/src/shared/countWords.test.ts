import { describe, expect, it } from 'vitest';
import table from '../../../tests/data/count_words_cases.json';
import { countWords } from './countWords';

describe('countWords', () => {
  it.each(table.cases)('counts $text as $words', ({ text, words }) => {
    expect(countWords(text)).toBe(words);
  });

  it('agrees with the rule written as patterns on random texts', () => {
    const IDEOGRAPH = /[\u4e00-\u9fff\u3400-\u4dbf\uf900-\ufaff]/g;
    const byPattern = (t: string) =>
      (t.match(IDEOGRAPH)?.length ?? 0) + t.replace(IDEOGRAPH, ' ').split(/\s+/).filter(Boolean).length;
    // Every white space `\s` knows, the edges of the ideograph ranges, and their neighbours.
    const pool = [...' \t\n\v\f\r\u00a0\u0085\u1680\u2000\u200a\u200b\u2028\u2029\u202f\u205f\u3000\ufeff'];
    pool.push(...'\u4e00\u9fff\u3400\u4dbf\uf900\ufaff\u4dff\u33ff\uf8ff\ufb00a1，😀'.split(''));
    let seed = 3;
    const rnd = (n: number) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return seed % n;
    };
    for (let round = 0; round < 500; round++) {
      const t = Array.from({ length: rnd(12) }, () => pool[rnd(pool.length)]).join('');
      expect(countWords(t), JSON.stringify(t)).toBe(byPattern(t));
    }
  });

  it('counts nothing for an absent text', () => {
    expect(countWords(undefined)).toBe(0);
    expect(countWords(null)).toBe(0);
  });
});
