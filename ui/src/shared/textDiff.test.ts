import { describe, expect, it } from 'vitest';
import { diffStats, diffText, type DiffRun } from './textDiff';

const side = (runs: DiffRun[], drop: 'ins' | 'del') => runs.filter((r) => r.kind !== drop).map((r) => r.text).join('');

describe('diffText', () => {
  const cases: Array<[string, string, string]> = [
    ['unchanged', '他走进城门。\n天色已晚。', '他走进城门。\n天色已晚。'],
    ['word inserted mid-paragraph', '他走进城门。\n天色已晚。', '他缓缓走进城门。\n天色已晚。'],
    ['paragraph removed', '甲。\n乙。\n丙。', '甲。\n丙。'],
    ['paragraph added at the end without newline', '甲。', '甲。\n新的一段'],
    ['from empty', '', '全新的正文'],
    ['to empty', '旧的正文', ''],
    ['last paragraph dropped', '甲。\n乙。', '甲。'],
    ['last paragraph changed', '甲。\n乙。', '甲。\n丁。'],
    ['blank line and a paragraph after the last one', '旧的正文。', '旧的正文。\n\n青石镇的灵气忽然浓了。'],
  ];
  it('keeps a last paragraph without a line feed as kept text when more follows it', () => {
    expect(diffText('旧的正文。', '旧的正文。\n\n新的一段。')).toEqual([
      { kind: 'same', text: '旧的正文。' },
      { kind: 'ins', text: '\n\n新的一段。' },
    ]);
    expect(diffText('甲。\n乙。', '甲。')).toEqual([
      { kind: 'same', text: '甲。' },
      { kind: 'del', text: '\n乙。' },
    ]);
  });
  it.each(cases)('%s: both texts are rebuilt from the runs', (_name, a, b) => {
    const runs = diffText(a, b);
    expect(side(runs, 'ins')).toBe(a);
    expect(side(runs, 'del')).toBe(b);
  });

  it('marks only the changed characters inside a paragraph', () => {
    const runs = diffText('第一段。\n他走进城门，天色已晚。\n第三段。', '第一段。\n他走出城门，天色已晚。\n第三段。');
    expect(runs.filter((r) => r.kind !== 'same')).toEqual([
      { kind: 'del', text: '进' },
      { kind: 'ins', text: '出' },
    ]);
    expect(diffStats(runs)).toEqual({ inserted: 1, deleted: 1 });
  });

  it('falls back to whole-run replacement when the time budget is spent', () => {
    const runs = diffText('一二三四五\n甲', '五四三二一\n甲', 0);
    expect(runs).toEqual([
      { kind: 'del', text: '一二三四五\n' },
      { kind: 'ins', text: '五四三二一\n' },
      { kind: 'same', text: '甲' },
    ]);
  });
});
