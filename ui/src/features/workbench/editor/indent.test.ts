import { describe, expect, it } from 'vitest';
import { paragraphIndent } from './indent';

describe('paragraphIndent', () => {
  it.each([
    ['plain paragraphs', '他走了。\n\n风起。', '2em'],
    ['already two full-width spaces', '　　他走了。\n\n　　风起。', '0em'],
    ['one full-width space', '　他走了。\n　风起。', '1em'],
    ['more than two stays at none added', '　　　他走了。', '0em'],
    ['the usual paragraph decides', '　　甲。\n　　乙。\n丙。', '0em'],
    ['blank and space-only lines do not count', '\n　　\n他走了。\n', '2em'],
    ['empty chapter', '', '2em'],
  ])('%s', (_what, text, want) => {
    expect(paragraphIndent(text)).toBe(want);
  });
});
