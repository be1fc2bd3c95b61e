// How the memory page words its figures.

/** "约 N 秒" / "约 N 分钟" / "约 H 小时 M 分". */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `约 ${s} 秒`;
  const minutes = Math.round(s / 60);
  if (minutes < 60) return `约 ${minutes} 分钟`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `约 ${h} 小时` : `约 ${h} 小时 ${m} 分`;
}

/** Token counts: "8,600" below ten thousand, "12.3 万" above. */
export function formatTokens(n: number): string {
  if (n < 10000) return n.toLocaleString('en-US');
  return `${(n / 10000).toFixed(1).replace(/\.0$/, '')} 万`;
}

/** "第N章《title》" of a failed chapter (the number left out when unknown). */
export function chapterName(c: { seqNo: number | null; title: string }): string {
  return `${typeof c.seqNo === 'number' ? `第${c.seqNo}章` : ''}《${c.title || '已删除的章节'}》`;
}
