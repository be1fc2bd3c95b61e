// CSV export of the statistics: one header row, one row per day (and per
// book or task kind and model), fields quoted where they hold a comma, a
// quote or a line break. A byte-order mark leads so that spreadsheet
// programs read the Chinese names as UTF-8.
import type { UsageSummary, WritingStats } from './api';

function field(v: string | number | null): string {
  if (v === null) return '';
  const s = String(v);
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

function table(rows: (string | number | null)[][]): string {
  return '\uFEFF' + rows.map((r) => r.map(field).join(',')).join('\r\n') + '\r\n';
}

export function wordsCsv(stats: WritingStats, bookTitle: (id: string) => string): string {
  const rows: (string | number | null)[][] = [['日期', '书', '字数']];
  for (const r of stats.byBook) rows.push([r.day, bookTitle(r.projectId), r.words]);
  return table(rows);
}

export function usageCsv(summary: UsageSummary, kindLabel: (k: string) => string): string {
  const rows: (string | number | null)[][] = [
    ['日期', '任务', '请求数', '输入 tokens', '输出 tokens', '估算请求数', `费用（${summary.currency}）`],
  ];
  for (const r of summary.byDayKind) {
    rows.push([r.day, kindLabel(r.kind), r.requests, r.inputTokens, r.outputTokens, r.estimatedRequests, r.cost]);
  }
  return table(rows);
}
