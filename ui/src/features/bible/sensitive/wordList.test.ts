import { describe, expect, it } from 'vitest';
import { categoryColor, decodeUtf8Strict, groupWords, parseImportLines, planImport } from './wordList';

describe('import text', () => {
  it('takes the part before a tab, else before an ASCII or full-width comma', () => {
    expect(parseImportLines('甲\r\n  \n乙,分类\n丙，分类\n丁\t分类,x\n ,x\n\t\n戊 ')).toEqual(['甲', '乙', '丙', '丁', '戊']);
  });

  it('counts words already stored or taken earlier in the same import as skipped', () => {
    expect(planImport(['新', '新', '旧'], ['旧'])).toEqual({ add: ['新'], skipped: 2 });
  });
});

describe('word groups', () => {
  const row = (id: number, word: string, category: string) => ({ id, word, category, enabled: true });
  it('filters by the trimmed search, sorts words and puts larger groups first', () => {
    const list = [row(1, '乙', '通用'), row(2, '甲', '政治'), row(3, '丙', '政治'), row(4, '丁', '其他')];
    const groups = groupWords(list, '');
    // In pinyin order 丙 丁 甲 乙: 其他 (丁) appears before 通用 (乙).
    expect(groups.map((g) => g.category)).toEqual(['政治', '其他', '通用']);
    expect(groupWords(list, ' 丙 ')).toEqual([{ category: '政治', words: [list[2]] }]);
  });
});

describe('category colour and strict decoding', () => {
  it('hashes the category to one of six colours', () => {
    expect(categoryColor('')).toBe('sky');
    // "通用": h = 36890 * 31 + 29992 = 1173582 → 1173582 mod 6 = 0
    expect(categoryColor('通用')).toBe('sky');
    expect(categoryColor('b')).toBe('amber'); // 98 mod 6 = 2
  });

  it('refuses bytes that are not UTF-8 (a GBK file)', () => {
    expect(decodeUtf8Strict(new TextEncoder().encode('敏感'))).toBe('敏感');
    expect(() => decodeUtf8Strict(new Uint8Array([0xc3, 0xf4, 0xb8, 0xd0]))).toThrow(/UTF-8/);
  });
});
