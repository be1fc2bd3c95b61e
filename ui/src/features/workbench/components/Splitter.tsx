// A drag handle between two columns: dragging changes the column's width
// (kept within its limits), a double click gives back the default.
import { useRef } from 'react';

export function Splitter({
  label,
  width,
  setWidth,
  direction,
  reset,
}: {
  label: string;
  /** The column's width now (its own when the author never set one). */
  width: () => number;
  setWidth: (w: number) => void;
  /** 1: the column is left of the handle (dragging right widens it); -1: right of it. */
  direction: 1 | -1;
  reset: () => void;
}) {
  const drag = useRef<{ x: number; w: number } | null>(null);
  return (
    <div
      className="qn-splitter"
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      title={`${label}：拖动调整宽度，双击恢复默认`}
      onPointerDown={(e) => {
        drag.current = { x: e.clientX, w: width() };
        e.currentTarget.setPointerCapture(e.pointerId);
        e.preventDefault();
      }}
      onPointerMove={(e) => {
        if (drag.current) setWidth(drag.current.w + direction * (e.clientX - drag.current.x));
      }}
      onPointerUp={() => (drag.current = null)}
      onDoubleClick={reset}
    />
  );
}
