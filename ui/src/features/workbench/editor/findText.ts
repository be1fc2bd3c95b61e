// Find and replace over the chapter text: exact, case-sensitive,
// non-overlapping occurrences scanned left to right (no patterns).

export function findMatches(text: string, search: string): number[] {
  const out: number[] = [];
  if (!search) return out;
  for (let i = text.indexOf(search); i >= 0; i = text.indexOf(search, i + search.length)) out.push(i);
  return out;
}

/** The text with the match at `index` replaced. */
export function replaceAt(text: string, index: number, search: string, replacement: string): string {
  return text.slice(0, index) + replacement + text.slice(index + search.length);
}

export function replaceAll(text: string, search: string, replacement: string): { text: string; count: number } {
  const matches = findMatches(text, search);
  if (matches.length === 0) return { text, count: 0 };
  return { text: text.split(search).join(replacement), count: matches.length };
}

/** "N/M", "无结果", or nothing for an empty search. */
export function matchCounter(search: string, count: number, current: number): string {
  if (!search) return '';
  if (count === 0) return '无结果';
  return `${(current % count) + 1}/${count}`;
}

export function replaceAllQuestion(count: number, search: string, replacement: string): string {
  return `将全部 ${count} 处「${search}」替换为「${replacement || '（空）'}」？\n替换前会自动保存当前正文为快照。`;
}
