import { describe, expect, it } from 'vitest';
import table from '../../../tests/data/count_words_cases.json';
import { countWords } from './countWords';

describe('countWords', () => {
  it.each(table.cases)('counts $text as $words', ({ text, words }) => {
    expect(countWords(text)).toBe(words);
  });

  it('counts nothing for an absent text', () => {
    expect(countWords(undefined)).toBe(0);
    expect(countWords(null)).toBe(0);
  });
});
