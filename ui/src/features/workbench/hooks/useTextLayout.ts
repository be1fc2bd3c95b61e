// The text area's size and place: as tall as its text inside one scroll
// room (grown at once, shrunk a moment after the last change, and fitted
// again when the column's width or the type changes), and the place of the
// last session put back once when the chapter's text is first shown.
import { useEffect, useLayoutEffect, type RefObject } from 'react';
import { takeResumePlace } from '../store/resume';
import { fitTextArea } from '../editor/scroll';

export function useTextAreaFit(
  areaRef: RefObject<HTMLTextAreaElement | null>,
  scrollRef: RefObject<HTMLDivElement | null>,
  text: string,
  loaded: boolean,
  /** The text area is hidden for a rewrite shown in its place. */
  hidden: boolean,
  /** Changes whenever the type or the room around the text does (fitted again, shrinking too). */
  lookKey: string,
) {
  useLayoutEffect(() => {
    if (areaRef.current) fitTextArea(areaRef.current, false);
    const t = setTimeout(() => areaRef.current && fitTextArea(areaRef.current, true), 300);
    return () => clearTimeout(t);
  }, [text, loaded, hidden, areaRef]);
  useLayoutEffect(() => {
    if (areaRef.current) fitTextArea(areaRef.current, true);
  }, [lookKey, areaRef]);
  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let w = el.clientWidth;
    const ro = new ResizeObserver(() => {
      if (el.clientWidth !== w && areaRef.current) fitTextArea(areaRef.current, true);
      w = el.clientWidth;
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [loaded, scrollRef, areaRef]);
}

export function useResumePlace(
  chapterId: string,
  loaded: boolean,
  areaRef: RefObject<HTMLTextAreaElement | null>,
  scrollRef: RefObject<HTMLDivElement | null>,
) {
  useLayoutEffect(() => {
    if (!loaded) return;
    const place = takeResumePlace(chapterId);
    const area = areaRef.current;
    if (!place || !area) return;
    fitTextArea(area, true);
    const at = Math.min(place.cursor, area.value.length);
    area.focus({ preventScroll: true });
    area.setSelectionRange(at, at);
    if (scrollRef.current) scrollRef.current.scrollTop = place.scrollTop;
  }, [loaded, chapterId, areaRef, scrollRef]);
}
