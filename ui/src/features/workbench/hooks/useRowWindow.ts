// Which rows of one block of the chapter list to draw (list/rowWindow.ts):
// measured against the list's scroller when the block is laid out, on every
// scroll and whenever the scroller changes size. `layout` changes whenever
// something above the block may have moved it (a group folded, the filter).
import { useLayoutEffect, useRef, useState } from 'react';
import { visibleRows } from '../list/rowWindow';

/** The scroller of the chapter list; its rows' offsets are measured from it. */
export const LIST_SCROLLER = '.qn-chapters-body';

export function useRowWindow(count: number, layout: unknown) {
  const ref = useRef<HTMLDivElement>(null);
  // None before the first measure, which comes before the first paint.
  const [range, setRange] = useState<[number, number]>([0, 0]);
  useLayoutEffect(() => {
    const el = ref.current;
    const scroller = el?.closest<HTMLElement>(LIST_SCROLLER);
    if (!el || !scroller) return;
    const measure = () => {
      const [from, to] = visibleRows(count, el.offsetTop, scroller.scrollTop, scroller.clientHeight);
      setRange((r) => (r[0] === from && r[1] === to ? r : [from, to]));
    };
    measure();
    scroller.addEventListener('scroll', measure, { passive: true });
    const resize = new ResizeObserver(measure);
    resize.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', measure);
      resize.disconnect();
    };
  }, [count, layout]);
  return { ref, from: Math.min(range[0], count), to: Math.min(range[1], count) };
}
