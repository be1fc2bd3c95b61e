import { afterEach, describe, expect, it, vi } from 'vitest';
import { Autosave } from './autosave';
import { arcCoverage } from './summaryLabels';

describe('outline view helpers', () => {
  afterEach(() => vi.useRealTimers());

  it('writes the pending text to the record it was typed for', () => {
    vi.useFakeTimers();
    const writes: [string, string][] = [];
    const a = new Autosave<string>((t, s) => void writes.push([t, s]));
    a.change('book-1', '主线');
    a.change('book-1', '主线：少年');
    a.flush(); // e.g. the book is switched before the timer fires
    a.change('book-2', '另一本');
    vi.advanceTimersByTime(600);
    expect(writes).toEqual([
      ['book-1', '主线：少年'],
      ['book-2', '另一本'],
    ]);
  });

  it('labels arc coverage from the chapters that still exist', () => {
    const chapters = [
      { id: 'a', seq_no: 3 },
      { id: 'b', seq_no: 1 },
    ];
    expect(arcCoverage(['a', 'b', 'gone'], chapters)).toBe('覆盖第 1–3 章');
    expect(arcCoverage(['a'], chapters)).toBe('覆盖第 3 章');
    expect(arcCoverage(['gone'], chapters)).toBe('卷/幕摘要');
  });
});
