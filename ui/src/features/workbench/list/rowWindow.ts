// The chapter list draws only the rows that can be seen: a book may have
// thousands of chapters, and drawing every row made opening the book slow.
// Every row has the same height (ROW_HEIGHT, the height workbench.css gives
// `.qn-chapter-row`), so where a row sits follows from its index, and the
// rows left out are stood in for by padding of their height: the list
// scrolls, and its scroll bar reads, as if every row were there.
//
// The arithmetic lives here, apart from the components, as plain functions.

/** A chapter row's height in px; `.qn-chapter-row` in workbench.css has the same. */
export const ROW_HEIGHT = 32;

/** Rows drawn beyond each edge of the view, so a quick scroll does not show a gap. */
export const OVERSCAN = 12;

/**
 * The rows [from, to) of a block of `count` rows, whose first row starts
 * `offset` px below the top of the scrolled content, that fall within the
 * view [top, top + height), widened by `overscan` rows on each side.
 */
export function visibleRows(count: number, offset: number, top: number, height: number, overscan = OVERSCAN): [number, number] {
  if (count <= 0) return [0, 0];
  const first = Math.floor((top - offset) / ROW_HEIGHT) - overscan;
  const last = Math.ceil((top + height - offset) / ROW_HEIGHT) + overscan;
  const from = Math.min(count, Math.max(0, first));
  const to = Math.max(from, Math.min(count, last));
  return [from, to];
}

/**
 * The scroll position that brings the span [y, y + h) into a view
 * [top, top + height) with the least movement, or null when it is in view.
 */
export function nearestScroll(y: number, h: number, top: number, height: number): number | null {
  if (y < top) return y;
  if (y + h > top + height) return Math.max(0, y + h - height);
  return null;
}

/**
 * Where the keyboard cursor goes in a list of `count` rows from `index` (-1:
 * none yet) on `key`; `page` rows make a page. Null: not a key of the list.
 */
export function moveCursor(key: string, index: number, count: number, page: number): number | null {
  if (count === 0) return null;
  const clamp = (i: number) => Math.max(0, Math.min(count - 1, i));
  switch (key) {
    case 'ArrowDown':
      return index < 0 ? 0 : clamp(index + 1);
    case 'ArrowUp':
      return index < 0 ? count - 1 : clamp(index - 1);
    case 'PageDown':
      return clamp(Math.max(index, 0) + page);
    case 'PageUp':
      return clamp(index - page);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
