import { describe, expect, it } from 'vitest';
import { fitColumns, textColumnMin, type ColumnWish } from './roomFit';

const list = (want: number, folded = false): ColumnWish => ({ want, min: 180, folded });
const panel = (want: number, folded = false): ColumnWish => ({ want, min: 240, folded });
// The workbench's width is the window's less the 220 px navigation.
const at = (window: number) => window - 220;

describe('fitColumns', () => {
  const text = textColumnMin(17); // 30 字 of 17 px and the editor's chrome

  it.each([
    ['1440: both as wished', at(1440), list(260), panel(340), null, { list: 260, panel: 340 }],
    ['1280: both narrow, each by its share', at(1280), list(230), panel(300), null, { list: 207, panel: 273 }],
    ['1080: the list folds, the panel narrows', at(1080), list(230), panel(300), null, { list: null, panel: 252 }],
    ['1080 with a widened list: folded as well', at(1080), list(480), panel(300), null, { list: null, panel: 252 }],
    ['1080, list rail opened: the panel folds instead', at(1080), list(480), panel(300), 'list', { list: 252, panel: null }],
    ['1280 with a widened list: it gives the most', at(1280), list(480), panel(300), null, { list: 230, panel: 250 }],
    ['folds stay folded', at(1080), list(230, true), panel(300, true), null, { list: null, panel: null }],
  ] as const)('%s', (_name, total, l, p, keep, want) => {
    const fit = fitColumns(total, text, l, p, keep);
    expect(fit).toEqual(want);
    const drawn = total - (fit.list ?? 28) - (fit.panel ?? 28);
    expect(drawn).toBeGreaterThanOrEqual(text);
  });

  it('folds both when even one column leaves too little, and the text takes the rest', () => {
    const big = textColumnMin(28);
    expect(fitColumns(at(1080), big, list(230), panel(300), null)).toEqual({ list: null, panel: null });
  });
});
