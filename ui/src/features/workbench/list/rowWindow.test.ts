import { describe, expect, it } from 'vitest';
import { moveCursor, nearestScroll, ROW_HEIGHT as H, visibleRows } from './rowWindow';

describe('the rows drawn', () => {
  it.each([
    // count, offset, top, height, overscan → [from, to)
    ['the first screen', 2000, 0, 0, 10 * H, 2, [0, 12]],
    ['a screen further down', 2000, 0, 100 * H, 10 * H, 2, [98, 112]],
    ['a block further down, not yet reached', 100, 50 * H, 0, 10 * H, 2, [0, 0]],
    ['a block partly in view from its top', 100, 5 * H, 0, 10 * H, 2, [0, 7]],
    ['a block scrolled past', 100, 0, 200 * H, 10 * H, 2, [100, 100]],
    ['the last rows, no overrun', 50, 0, 45 * H, 10 * H, 2, [43, 50]],
    ['a row cut by the view edge counts', 2000, 0, 3.5 * H, 2 * H, 0, [3, 6]],
    ['no rows', 0, 0, 0, 500, 2, [0, 0]],
  ])('%s', (_what, count, offset, top, height, overscan, want) => {
    expect(visibleRows(count as number, offset as number, top as number, height as number, overscan as number)).toEqual(want);
  });
});

describe('scrolling a row into view', () => {
  it.each([
    ['above the view: to its top', 10, 100, 300, 10],
    ['below the view: its bottom at the view bottom', 500, 100, 300, 500 + H - 300],
    ['in view: stays', 150, 100, 300, null],
    ['cut at the bottom edge: moves just enough', 390, 100, 300, 390 + H - 300],
  ])('%s', (_what, y, top, height, want) => {
    expect(nearestScroll(y as number, H, top as number, height as number)).toBe(want);
  });
});

describe('the keyboard cursor', () => {
  it.each([
    ['ArrowDown', -1, 0],
    ['ArrowDown', 4, 5],
    ['ArrowDown', 9, 9],
    ['ArrowUp', -1, 9],
    ['ArrowUp', 0, 0],
    ['PageDown', 2, 6],
    ['PageDown', 8, 9],
    ['PageUp', 2, 0],
    ['Home', 7, 0],
    ['End', 0, 9],
    ['KeyA', 3, null],
  ])('%s from %i → %s', (key, from, want) => {
    expect(moveCursor(key as string, from as number, 10, 4)).toBe(want);
  });

  it('goes nowhere in an empty list', () => {
    expect(moveCursor('ArrowDown', -1, 0, 4)).toBeNull();
  });
});
