import { describe, expect, it } from 'vitest';
import { hitButtonText, scanSensitive, summarizeHits, type SensitiveWord } from './sensitiveScan';

const w = (word: string, enabled = true, category = '通用'): SensitiveWord => ({ word, category, enabled });

// The reference: one search per word, as the rule is stated.
function naive(text: string, list: SensitiveWord[]) {
  const hits: { word: string; category: string; index: number; order: number }[] = [];
  list
    .filter((x) => x.enabled && x.word)
    .forEach((x, order) => {
      for (let i = text.indexOf(x.word); i >= 0; i = text.indexOf(x.word, i + x.word.length)) {
        hits.push({ word: x.word, category: x.category, index: i, order });
      }
    });
  hits.sort((a, b) => a.index - b.index || a.order - b.order);
  return hits.map(({ word, category, index }) => ({ word, category, index }));
}

describe('scanSensitive', () => {
  it('finds every occurrence, skips disabled and empty words, counts nested words', () => {
    const list = [w('血腥'), w('腥'), w('暴力', false), w(''), w('血腥味')];
    expect(scanSensitive('血腥味，血腥，暴力，腥', list)).toEqual([
      { word: '血腥', category: '通用', index: 0 },
      { word: '血腥味', category: '通用', index: 0 },
      { word: '腥', category: '通用', index: 1 },
      { word: '血腥', category: '通用', index: 4 },
      { word: '腥', category: '通用', index: 5 },
      { word: '腥', category: '通用', index: 10 },
    ]);
  });

  it('does not overlap occurrences of one word and is case-sensitive', () => {
    expect(scanSensitive('aaaa', [w('aa')]).map((h) => h.index)).toEqual([0, 2]);
    expect(scanSensitive('aaaa', [w('A')])).toEqual([]);
    expect(scanSensitive('aaa', [w('aa'), w('a')]).map((h) => `${h.word}@${h.index}`)).toEqual([
      'aa@0',
      'a@0',
      'a@1',
      'a@2',
    ]);
  });

  it('gives nothing for an empty text or list and recompiles when the list changes', () => {
    expect(scanSensitive('', [w('a')])).toEqual([]);
    expect(scanSensitive('abc', [])).toEqual([]);
    expect(scanSensitive('abc', [w('b')])).toHaveLength(1);
    expect(scanSensitive('abc', [w('c'), w('a')]).map((h) => h.word)).toEqual(['a', 'c']);
  });

  it('agrees with one search per word on random texts over a small alphabet', () => {
    let seed = 7;
    const rnd = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const alphabet = ['甲', '乙', '丙', 'a', '😀'];
    const str = (len: number) => Array.from({ length: len }, () => alphabet[rnd(alphabet.length)]).join('');
    for (let round = 0; round < 200; round++) {
      const list = Array.from({ length: 1 + rnd(6) }, () => w(str(1 + rnd(3)), rnd(5) > 0));
      const text = str(rnd(40));
      expect(scanSensitive(text, list)).toEqual(naive(text, list));
    }
    // A long list fills the automaton's move table well beyond a few slots.
    const long = Array.from({ length: 400 }, () => w(str(2 + rnd(4))));
    const text = str(3000);
    expect(scanSensitive(text, long)).toEqual(naive(text, long));
  });
});

describe('hit summary and button text', () => {
  it('counts hits, lists three distinct words and adds 等 only beyond three', () => {
    const list = [w('甲'), w('乙'), w('丙'), w('丁')];
    const three = scanSensitive('甲甲甲乙丙', list);
    expect(summarizeHits(three)).toEqual({ total: 5, words: ['甲', '乙', '丙'] });
    expect(hitButtonText(three).text).toBe('敏感词命中 5 处（甲、乙、丙）');
    const four = scanSensitive('丁丙乙甲', list);
    expect(hitButtonText(four)).toEqual({
      text: '敏感词命中 4 处（丁、丙、乙 等）',
      title: '命中词：丁、丙、乙、甲（点击逐个跳转）',
    });
  });
});
