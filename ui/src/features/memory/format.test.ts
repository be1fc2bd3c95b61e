import { describe, expect, it } from 'vitest';
import { chapterName, formatDuration, formatTokens } from './format';

describe('memory figures', () => {
  it.each([
    [0, '约 0 秒'],
    [59, '约 59 秒'],
    [60, '约 1 分钟'],
    [3569, '约 59 分钟'],
    [3600, '约 1 小时'],
    [90061, '约 25 小时 1 分'],
  ])('duration %i s reads %s', (s, text) => expect(formatDuration(s)).toBe(text));

  it('tokens switch to 万 at ten thousand', () => {
    expect(formatTokens(9999)).toBe('9,999');
    expect(formatTokens(10000)).toBe('1 万');
    expect(formatTokens(1234567)).toBe('123.5 万');
  });

  it('names a chapter that is gone', () => {
    expect(chapterName({ seqNo: 3, title: '雨落' })).toBe('第3章《雨落》');
    expect(chapterName({ seqNo: null, title: '' })).toBe('《已删除的章节》');
  });
});
