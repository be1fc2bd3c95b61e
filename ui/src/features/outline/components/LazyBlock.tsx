// Renders its content only once it comes near the visible part of its
// scrolling container; until then a block of the estimated height holds
// its place. The outline page of a 2,000-chapter book draws the rows on
// screen at once and the rest as the author scrolls to them. A block once
// drawn stays drawn: rows and cards keep what the author typed in them.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';

/** How far beyond the visible area blocks are drawn ahead of the scroll. */
const AHEAD_PX = 1200;

function scrollRoot(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return null;
}

function near(el: HTMLElement, root: HTMLElement | null): boolean {
  const r = el.getBoundingClientRect();
  const top = root ? root.getBoundingClientRect().top : 0;
  const bottom = root ? root.getBoundingClientRect().bottom : window.innerHeight;
  return r.bottom >= top - AHEAD_PX && r.top <= bottom + AHEAD_PX;
}

export function LazyBlock({ height, children }: { height: number; children: () => ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (shown || !el) return;
    const root = scrollRoot(el);
    // Blocks already in view are drawn before the first paint.
    if (near(el, root) || typeof IntersectionObserver === 'undefined') {
      setShown(true);
      return;
    }
    const io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setShown(true), {
      root,
      rootMargin: `${AHEAD_PX}px 0px`,
    });
    io.observe(el);
    return () => io.disconnect();
  }, [shown]);
  if (shown) return <>{children()}</>;
  return <div ref={ref} className="qn-lazy-block" style={{ height }} aria-hidden="true" />;
}

/** Splits `items` into blocks of `size`, each drawn when it comes near. */
export function LazyList<T>({
  items,
  size,
  itemHeight,
  renderBlock,
}: {
  items: readonly T[];
  size: number;
  itemHeight: number;
  renderBlock: (items: readonly T[]) => ReactNode;
}) {
  const blocks: T[][] = [];
  for (let i = 0; i < items.length; i += size) blocks.push(items.slice(i, i + size));
  return (
    <>
      {blocks.map((b, i) => (
        // Keyed by position: a drawn block stays drawn when rows move.
        <LazyBlock key={i} height={b.length * itemHeight}>
          {() => renderBlock(b)}
        </LazyBlock>
      ))}
    </>
  );
}
