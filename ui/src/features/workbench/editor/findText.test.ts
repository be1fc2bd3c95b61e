import { describe, expect, it } from 'vitest';
import { findMatches, matchCounter, replaceAll, replaceAllQuestion, replaceAt } from './findText';

describe('find and replace', () => {
  it('is case-sensitive and non-overlapping', () => {
    expect(findMatches('aaaa', 'aa')).toEqual([0, 2]);
    expect(findMatches('aaaa', 'A')).toEqual([]);
    expect(findMatches('abc', '')).toEqual([]);
  });

  it('replaces one or all, an empty replacement deleting', () => {
    expect(replaceAt('林晚与林晚', 3, '林晚', '沈砚')).toBe('林晚与沈砚');
    expect(replaceAll('aaaaa', 'aa', '')).toEqual({ text: 'a', count: 2 });
    expect(replaceAll('abc', 'x', 'y')).toEqual({ text: 'abc', count: 0 });
    expect(replaceAllQuestion(2, 'aa', '')).toBe('将全部 2 处「aa」替换为「（空）」？\n替换前会自动保存当前正文为快照。');
  });

  it('shows the counter as current/total, 无结果 or nothing', () => {
    expect(matchCounter('', 0, 0)).toBe('');
    expect(matchCounter('x', 0, 0)).toBe('无结果');
    expect(matchCounter('x', 3, 4)).toBe('2/3');
  });
});
