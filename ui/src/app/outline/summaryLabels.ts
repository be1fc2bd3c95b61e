// Labels of the memory cards: coverage of arc summaries and the chapter a
// chapter summary belongs to.
import type { Row } from '../normalize';

export function arcCoverage(scope: unknown, chapters: Row[]): string {
  const ids = Array.isArray(scope) ? scope : [];
  const nums = ids
    .map((id) => chapters.find((c) => c.id === id)?.seq_no)
    .filter((n): n is number => typeof n === 'number')
    .sort((a, b) => a - b);
  if (nums.length === 0) return '卷/幕摘要';
  if (nums.length === 1) return `覆盖第 ${nums[0]} 章`;
  return `覆盖第 ${nums[0]}–${nums[nums.length - 1]} 章`;
}

export function chapterOfSummary(s: Row, chapters: Row[]): Row | undefined {
  const ids = Array.isArray(s.scope_ref_ids) ? s.scope_ref_ids : [];
  return chapters.find((c) => c.id === ids[0]);
}
