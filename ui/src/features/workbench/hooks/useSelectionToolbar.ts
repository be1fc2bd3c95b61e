// The rewrite toolbar over a selection of the text: opened where the
// pointer let go (or, from the keyboard, where the pointer last was over the
// text, else at the top of the text's visible part), closed by a press
// outside it and the text, and when another chapter opens.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

export interface ToolbarPlace {
  left: number;
  top: number;
  selected: number;
  /** A new key remounts the toolbar (a different selection size). */
  key: number;
}

export function useSelectionToolbar(
  chapterId: string,
  areaRef: RefObject<HTMLTextAreaElement | null>,
  scrollRef: RefObject<HTMLDivElement | null>,
) {
  const [toolbar, setToolbar] = useState<ToolbarPlace | null>(null);
  // The last pointer position over the text; none until the pointer has been there.
  const pointer = useRef<{ x: number; y: number } | null>(null);

  useEffect(() => setToolbar(null), [chapterId]);

  // A press outside the toolbar and the text area closes the toolbar.
  useEffect(() => {
    if (!toolbar) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (areaRef.current?.contains(t) || (t instanceof Element && t.closest('.qn-seltool'))) return;
      setToolbar(null);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [toolbar, areaRef]);

  const openAt = useCallback(
    (x: number, y: number) => {
      const area = areaRef.current;
      if (!area) return;
      const selected = area.selectionEnd - area.selectionStart;
      if (selected <= 0) {
        setToolbar(null);
        return;
      }
      const left = Math.max(8, Math.min(x - 120, window.innerWidth - 420));
      const top = Math.min(y + 12, window.innerHeight - 48);
      setToolbar((t) => ({ left, top, selected, key: t && t.selected === selected ? t.key : Date.now() }));
    },
    [areaRef],
  );

  // Centred, 48 px below the top edge of the text's visible part (the text
  // area grows inside its scroll room, so its own top may be far above).
  const openAtTop = useCallback(() => {
    const r = (scrollRef.current ?? areaRef.current)?.getBoundingClientRect();
    if (r) openAt(r.left + r.width / 2, Math.max(r.top, 0) + 48 - 12);
  }, [openAt, scrollRef, areaRef]);

  const onPointerMove = (e: { clientX: number; clientY: number }) => {
    pointer.current = { x: e.clientX, y: e.clientY };
  };
  const onKeyUp = () => (pointer.current ? openAt(pointer.current.x, pointer.current.y) : openAtTop());

  return { toolbar, openAt, openAtTop, close: () => setToolbar(null), onPointerMove, onKeyUp };
}
