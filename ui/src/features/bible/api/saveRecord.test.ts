import { describe, expect, it } from 'vitest';
import { changedOnBothSides } from '../../../shared/recordConflict';
import { mergeOnto } from './saveRecord';

describe('saving a bible record over a newer stored one', () => {
  const opened = { id: 'c', name: '林川', personality: '沉稳', goals: '报仇', revision: 1 };
  it('keeps the fields only the other side changed and puts this editor’s changes on top', () => {
    const stored = { ...opened, goals: '守护师门', revision: 2 };
    const mine = { ...opened, personality: '沉稳而多疑' };
    expect(mergeOnto(stored, mine, opened)).toEqual({ ...stored, personality: '沉稳而多疑' });
  });

  it.each([
    ['only this side changed', '此页', '原文', '原文', 0],
    ['only the other side changed', '原文', '别处', '原文', 0],
    ['both changed differently', '此页', '别处', '原文', 1],
    ['both wrote the same', '相同', '相同', '原文', 0],
    ['nothing known of what was shown', '此页', '别处', undefined, 1],
  ])('%s', (_n, mine, theirs, seen, count) => {
    expect(changedOnBothSides([{ label: '内容', mine, theirs, seen }])).toHaveLength(count);
  });
});
