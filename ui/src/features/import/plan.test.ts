import { describe, expect, it } from 'vitest';
import { commitPlan, drop, initialPlan, mergeWithPrevious, rename, splitAt, type Preview } from './plan';

// Lines: 0 简介, 1 第一章 风起, 2 雪落。, 3 第二章 云涌, 4 风来。, 5 又一段。, 6 第三章 完, 7 终。
const preview: Preview = {
  previewId: 'p',
  fileName: 'a.txt',
  format: 'txt',
  encoding: 'utf-8',
  encodingLabel: 'UTF-8',
  encodings: [],
  title: '',
  lineCount: 8,
  totalWords: 0,
  volumes: [],
  chapters: [
    { title: '前言', volume: -1, from: 0, to: 1, words: 2, headingWords: 0, prologue: true },
    { title: '第一章 风起', volume: -1, from: 2, to: 3, words: 3, headingWords: 5, prologue: false },
    { title: '第二章 云涌', volume: -1, from: 4, to: 6, words: 7, headingWords: 5, prologue: false },
    { title: '第三章 完', volume: -1, from: 7, to: 8, words: 2, headingWords: 4, prologue: false },
  ],
};

describe('import plan edits', () => {
  it('merges a chapter into the one before, its heading kept as text, and skips a dropped one', () => {
    let rows = initialPlan(preview);
    rows = mergeWithPrevious(rows, 2, preview.chapters);
    expect(rows.map((r) => r.title)).toEqual(['前言', '第一章 风起', '第三章 完']);
    expect(rows[1]).toMatchObject({ ranges: [[2, 6]], words: 3 + 7 + 5 });
    // After a drop the pieces stay apart: the dropped text does not return.
    rows = mergeWithPrevious(drop(rows, 1), 1, preview.chapters);
    expect(rows).toHaveLength(1);
    expect(rows[0].ranges).toEqual([[0, 1], [6, 8]]);
    expect(rows[0].words).toBe(2 + 2 + 4);
  });

  it('splits before a line, as a heading or keeping the line in the text', () => {
    const rows = initialPlan(preview);
    const lines = [
      { n: 4, text: '风来。' },
      { n: 5, text: '又一段。' },
    ];
    const asHeading = splitAt(rows, 2, 5, '又一段', true, lines, 99);
    expect(asHeading[2]).toMatchObject({ ranges: [[4, 5]], words: 3 });
    expect(asHeading[3]).toMatchObject({ key: 99, title: '又一段', ranges: [[6, 6]], words: 0 });
    const keepLine = splitAt(rows, 2, 5, ' ', false, lines, 99);
    expect(keepLine[3]).toMatchObject({ title: '新章节', ranges: [[5, 6]], words: 4 });
    // The first line of a chapter is no split point.
    expect(splitAt(rows, 2, 4, 'x', true, lines, 99)).toBe(rows);
  });

  it('renames and builds the plan the core takes', () => {
    const rows = rename(initialPlan(preview), 0, '简介');
    const plan = commitPlan([{ title: '卷一' }], rows);
    expect(plan.chapters[0]).toEqual({ title: '简介', volume: null, ranges: [[0, 1]] });
  });
});
