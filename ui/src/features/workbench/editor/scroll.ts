// The text area and its scroll area. The text area grows with its text
// inside the editor's scroll area (so a pending block can follow it in the
// same scroll); scrolling to a range moves that scroll area.

/** The element that scrolls the text: the editor's scroll area, else the text area itself. */
export function scrollerOf(area: HTMLTextAreaElement): HTMLElement {
  return (area.closest('.qn-text-scroll') as HTMLElement | null) ?? area;
}

/**
 * Makes the text area as tall as its text. Growing only reads the height
 * the browser has laid out anyway; shrinking (`shrink`) measures from zero,
 * with the scroll position kept.
 */
export function fitTextArea(area: HTMLTextAreaElement, shrink: boolean): void {
  if (area.style.display === 'none') return;
  const scroller = scrollerOf(area);
  if (scroller === area) return;
  if (shrink) {
    // Measured unstretched: as the last item the area also fills the view.
    const top = scroller.scrollTop;
    area.style.flexGrow = '0';
    area.style.height = '0px';
    area.style.height = `${area.scrollHeight}px`;
    area.style.flexGrow = '';
    scroller.scrollTop = top;
  } else if (area.scrollHeight > area.clientHeight) {
    area.style.height = `${area.scrollHeight}px`;
  }
}

/** Rows the text before `index` takes, with long paragraphs wrapped at the area's width. */
export function rowsBefore(text: string, index: number, charsPerRow: number): number {
  const lines = text.slice(0, index).split('\n');
  let rows = 0;
  for (let i = 0; i < lines.length - 1; i++) rows += Math.max(1, Math.ceil(lines[i].length / charsPerRow));
  return rows + Math.floor(lines[lines.length - 1].length / charsPerRow);
}

/** Scroll so the start of the range sits one third down the visible height, then select it with focus. */
export function scrollAndSelect(area: HTMLTextAreaElement, start: number, end: number): void {
  const style = getComputedStyle(area);
  const lh = parseFloat(style.lineHeight);
  const lineHeight = Number.isFinite(lh) && lh > 0 ? lh : 32;
  const fs = parseFloat(style.fontSize);
  const inner = area.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
  const perRow = Math.max(1, Math.floor(inner / (Number.isFinite(fs) && fs > 0 ? fs : 16)));
  const y = rowsBefore(area.value, start, perRow) * lineHeight;
  const scroller = scrollerOf(area);
  const offset = scroller === area ? 0 : area.offsetTop;
  scroller.scrollTop = Math.max(0, offset + y - scroller.clientHeight / 3);
  area.focus({ preventScroll: true });
  area.setSelectionRange(start, end);
}
