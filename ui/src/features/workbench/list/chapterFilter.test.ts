import { describe, expect, it } from 'vitest';
import { bestMatch, filterChapters, formatWords } from './chapterFilter';

const list = [
  { seq_no: 1, title: '第一章 下山' },
  { seq_no: 12, title: '第十二章 夜雨' },
  { seq_no: 120, title: '山中夜谈' },
  { seq_no: 1201, title: '归来' },
];

describe('chapter filter', () => {
  it.each([
    ['12', [12, 120, 1201]],
    ['第12章', [12, 120, 1201]],
    ['夜', [12, 120]],
    ['山', [1, 120]],
    ['  ', [1, 12, 120, 1201]],
    ['无此章', []],
  ])('%s', (q, seqs) => {
    expect(filterChapters(list, q).map((c) => c.seq_no)).toEqual(seqs);
  });

  it('opens the chapter with exactly that number before the first listed', () => {
    expect(bestMatch(list, '120')?.seq_no).toBe(120);
    expect(bestMatch(list, '第1章')?.seq_no).toBe(1);
    expect(bestMatch(list, '夜')?.seq_no).toBe(12);
    expect(bestMatch(list, '无此章')).toBeUndefined();
  });

  it('writes large counts in 万', () => {
    expect(formatWords(9999)).toBe('9999 字');
    expect(formatWords(123456)).toBe('12.3 万字');
  });
});
