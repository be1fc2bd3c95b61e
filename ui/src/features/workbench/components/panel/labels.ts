// Labels the panel shows for the jobs' states, modes and severities.

export const PROGRESS_LABELS: Record<string, string> = {
  idle: '待命',
  retrieving: '组装上下文',
  generating: '生成中',
  checking: '一致性检查',
  awaiting_review: '等待审阅',
  saved: '已保存',
  error: '出错',
};

export const MODE_LABELS: Record<string, string> = { rewrite: '重写', expand: '扩写', polish: '润色' };

export const SEVERITY_LABELS: Record<string, string> = { high: '高', medium: '中', low: '低' };

export const label = (table: Record<string, string>, key: string | null | undefined) => (key ? (table[key] ?? key) : '');

/** "（已进行 S 秒，已输出 N 字）" — the count only while generating. */
export function elapsedNote(startedAt: number, now: number, state: string | undefined, streamed: number): string {
  const s = Math.max(0, Math.floor((now - startedAt) / 1000));
  return `（已进行 ${s} 秒${state === 'generating' ? `，已输出 ${streamed} 字` : ''}）`;
}
