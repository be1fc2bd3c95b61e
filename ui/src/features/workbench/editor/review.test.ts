import { describe, expect, it } from 'vitest';
import { allTaken, changeCount, reviewedText, reviewPieces, type ReviewPiece } from './review';

const changes = (pieces: ReviewPiece[]) => pieces.flatMap((p) => (p.kind === 'change' ? [[p.old, p.next]] : []));

describe('reviewPieces', () => {
  const cases: Array<[string, string, string, string[][]]> = [
    ['nothing changed', '他走进城门。天色已晚。', '他走进城门。天色已晚。', []],
    ['one sentence rewritten, whole', '船行雾中。月华如练，倾泻在江面上。他问。', '船行雾中。月色如水，洒满江面。他问。', [['月华如练，倾泻在江面上。', '月色如水，洒满江面。']]],
    [
      'two sentences rewritten apart are two changes',
      '甲说。乙答。丙走。丁来。',
      '甲低声说。乙答。丙走。丁终于来了。',
      [
        ['甲说。', '甲低声说。'],
        ['丁来。', '丁终于来了。'],
      ],
    ],
    ['a sentence only added', '甲说。丙走。', '甲说。乙答。丙走。', [['', '乙答。']]],
    ['a sentence only removed', '甲说。乙答。丙走。', '甲说。丙走。', [['乙答。', '']]],
    ['a paragraph added at the end', '旧的正文。', '旧的正文。\n新的一段。', [['', '\n新的一段。']]],
    ['from empty', '', '全新的正文。', [['', '全新的正文。']]],
    ['a phrase without a closing mark', '檐下的灯笼', '月光如水', [['檐下的灯笼', '月光如水']]],
  ];
  it.each(cases)('%s', (_name, before, after, expected) => {
    const pieces = reviewPieces(before, after);
    expect(changes(pieces)).toEqual(expected);
    expect(changeCount(pieces)).toBe(expected.length);
    // Every change left gives the old text back, every change taken the new.
    expect(reviewedText(pieces, {})).toBe(before);
    expect(reviewedText(pieces, {}, 'taken')).toBe(after);
    expect(allTaken(pieces, {})).toBe(expected.length === 0);
  });

  it('takes and leaves changes one by one', () => {
    const pieces = reviewPieces('甲说。乙答。丙走。丁来。', '甲低声说。乙答。丙走了。丁来。戊到。');
    expect(changeCount(pieces)).toBe(3);
    expect(reviewedText(pieces, { 0: 'taken', 1: 'left' })).toBe('甲低声说。乙答。丙走。丁来。');
    expect(reviewedText(pieces, { 1: 'taken', 2: 'taken' })).toBe('甲说。乙答。丙走了。丁来。戊到。');
    expect(reviewedText(pieces, { 0: 'left' }, 'taken')).toBe('甲说。乙答。丙走了。丁来。戊到。');
    expect(allTaken(pieces, { 0: 'taken', 1: 'taken' })).toBe(false);
    expect(allTaken(pieces, { 0: 'taken', 1: 'taken', 2: 'taken' })).toBe(true);
  });
});
