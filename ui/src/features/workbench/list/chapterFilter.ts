// The chapter list's filter: by number ("12", "第12章") or by a piece of
// the title. Enter opens the best match: the chapter with exactly that number,
// else the first listed.
import type { ChapterHead } from '../../../shared/records';

const NUMBER = /^第?\s*(\d+)\s*章?$/;

export function filterChapters<T extends Pick<ChapterHead, 'seq_no' | 'title'>>(chapters: T[], query: string): T[] {
  const q = query.trim();
  if (!q) return chapters;
  const digits = NUMBER.exec(q)?.[1];
  return chapters.filter((c) => (digits !== undefined && String(c.seq_no).startsWith(digits)) || c.title.includes(q));
}

export function bestMatch<T extends Pick<ChapterHead, 'seq_no' | 'title'>>(chapters: T[], query: string): T | undefined {
  const digits = NUMBER.exec(query.trim())?.[1];
  const exact = digits !== undefined ? chapters.find((c) => c.seq_no === Number(digits)) : undefined;
  return exact ?? filterChapters(chapters, query)[0];
}

/** "N 字" below ten thousand, "N.N 万字" above. */
export function formatWords(n: number): string {
  return n >= 10000 ? `${(n / 10000).toFixed(1)} 万字` : `${n} 字`;
}
