import { describe, expect, it } from 'vitest';
import { chineseNumber, nextChapterTitle, parseChineseNumber } from './numbering';

describe('Chinese chapter numbers', () => {
  it.each([
    [1, '一'],
    [10, '十'],
    [12, '十二'],
    [20, '二十'],
    [101, '一百零一'],
    [110, '一百一十'],
    [222, '二百二十二'],
    [1005, '一千零五'],
    [2000, '二千'],
    [10001, '一万零一'],
    [12345, '一万二千三百四十五'],
  ])('%i reads %s and back', (n, text) => {
    expect(chineseNumber(n)).toBe(text);
    expect(parseChineseNumber(text)).toBe(n);
  });

  it('reads the variants authors write and refuses what is no number', () => {
    expect(parseChineseNumber('两百零〇')).toBe(200);
    expect(parseChineseNumber('一十二')).toBe(12);
    expect(parseChineseNumber('二十x')).toBeNull();
    expect(parseChineseNumber('')).toBeNull();
  });
});

describe('nextChapterTitle', () => {
  const ch = (seq_no: number, title: string) => ({ seq_no, title });
  it.each([
    ['Chinese numerals after front matter', [ch(1, '序'), ch(222, '第二百二十一章 夜渡')], '第二百二十二章'],
    ['Arabic numerals', [ch(1, '第1章 开端'), ch(2, '第 9 章')], '第10章'],
    ['the last by number decides, not the list order', [ch(5, '第五章'), ch(2, '第二章')], '第六章'],
    ['titles without a number', [ch(1, '开端'), ch(2, '夜渡')], '第3章'],
    ['an empty book', [], '第1章'],
  ])('%s', (_what, chapters, want) => {
    expect(nextChapterTitle(chapters)).toBe(want);
  });
});
