import { describe, expect, it } from 'vitest';
import { conflictingFields } from './ChapterConflictDialog';

describe('conflictingFields', () => {
  const seen = { title: '一', outline: '纲', content: '原文' };
  it.each([
    ['a field only this page changed', { content: '此页改' }, { ...seen }, []],
    ['the same field changed on both sides', { content: '此页改' }, { ...seen, content: '别处改' }, ['content']],
    ['both sides wrote the same text', { content: '同样' }, { ...seen, content: '同样' }, []],
    ['another field changed elsewhere', { content: '此页改' }, { ...seen, title: '别处改名' }, []],
  ])('%s', (_name, patch, stored, expected) => {
    expect(conflictingFields(patch, stored, seen)).toEqual(expected);
  });

  it('counts every differing field when this page never saw the stored row', () => {
    expect(conflictingFields({ content: '此页改', title: '一' }, { ...seen, content: '原文' }, undefined)).toEqual(['content']);
  });
});
