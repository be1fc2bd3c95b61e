import { describe, expect, it } from 'vitest';
import { usageCsv, wordsCsv } from './csv';

const sums = { requests: 2, inputTokens: 10, outputTokens: 5, estimatedRequests: 1 };

describe('statistics CSV', () => {
  it('quotes fields holding commas or quotes and leaves unpriced costs empty', () => {
    const words = wordsCsv(
      { goal: null, today: { day: '2030-01-02', words: 0 }, streak: 0, days: [], byBook: [{ day: '2030-01-01', projectId: 'a', words: 12 }] },
      () => '雪夜, "上"',
    );
    expect(words).toBe('\uFEFF日期,书,字数\r\n2030-01-01,"雪夜, ""上""",12\r\n');
    const usage = usageCsv(
      {
        currency: '¥',
        totals: { ...sums, cost: null },
        byDay: [],
        byKind: [],
        byModel: [],
        byBook: [],
        byDayKind: [
          { ...sums, day: '2030-01-01', kind: 'generation', cost: 0.5 },
          { ...sums, day: '2030-01-01', kind: 'check', cost: null },
        ],
      },
      (k) => (k === 'generation' ? '生成' : k),
    );
    expect(usage.split('\r\n')).toEqual([
      '\uFEFF日期,任务,请求数,输入 tokens,输出 tokens,估算请求数,费用（¥）',
      '2030-01-01,生成,2,10,5,1,0.5',
      '2030-01-01,check,2,10,5,1,',
      '',
    ]);
  });
});
