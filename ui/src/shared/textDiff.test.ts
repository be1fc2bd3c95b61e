import { describe, expect, it } from 'vitest';
import { diffStats, diffText, sentences, type DiffRun } from './textDiff';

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
    ['sentences swapped and one without a closing mark', '甲说。乙答！丙', '乙答！甲说。丙又来'],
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

  it('replaces a rewritten sentence whole, keeping the sentences around it', () => {
    const runs = diffText(
      '第一段。\n船在雾中行了不知多久。月华如练，倾泻在江面上。「到了吗？」他问。\n第三段。',
      '第一段。\n船在雾中行了不知多久。月色如水，洒满江面。「到了吗？」他问。\n第三段。',
    );
    expect(runs.filter((r) => r.kind !== 'same')).toEqual([
      { kind: 'del', text: '月华如练，倾泻在江面上。' },
      { kind: 'ins', text: '月色如水，洒满江面。' },
    ]);
    expect(diffStats(runs)).toEqual({ inserted: 10, deleted: 12 });
    // Counted as the editor counts: the blank line added is no 字.
    expect(diffStats(diffText('甲。乙。', '甲。\n\n乙。'))).toEqual({ inserted: 0, deleted: 0 });
  });

  it('cuts sentences after their marks and closing quotes, line feeds apart', () => {
    expect(sentences('他说：「走吧！」她没动。\n\n夜深了……风停了')).toEqual(['他说：「走吧！」', '她没动。', '\n', '\n', '夜深了……', '风停了']);
    expect(sentences('')).toEqual([]);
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
