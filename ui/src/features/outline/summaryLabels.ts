// Labels of the memory cards: coverage of arc summaries and the chapter a
// chapter summary belongs to. The chapters come as a list or, for a long
// book's thousands of cards, as a map by id made once.
import type { Row } from '../../shared/normalize';

export type ChapterLookup = readonly Row[] | ReadonlyMap<unknown, Row>;

const find = (chapters: ChapterLookup, id: unknown): Row | undefined =>
  Array.isArray(chapters) ? chapters.find((c) => c.id === id) : (chapters as ReadonlyMap<unknown, Row>).get(id);

export function arcCoverage(scope: unknown, chapters: ChapterLookup): string {
  const ids = Array.isArray(scope) ? scope : [];
  const nums = ids
    .map((id) => find(chapters, id)?.seq_no)
    .filter((n): n is number => typeof n === 'number')
    .sort((a, b) => a - b);
  if (nums.length === 0) return '卷/幕摘要';
  if (nums.length === 1) return `覆盖第 ${nums[0]} 章`;
  return `覆盖第 ${nums[0]}–${nums[nums.length - 1]} 章`;
}

export function chapterOfSummary(s: Row, chapters: ChapterLookup): Row | undefined {
  const ids = Array.isArray(s.scope_ref_ids) ? s.scope_ref_ids : [];
  return find(chapters, ids[0]);
}
