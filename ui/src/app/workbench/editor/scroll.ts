// Scroll and select in the text area: the start line sits one third down
// the visible height, then the range is selected with focus.

export function scrollAndSelect(area: HTMLTextAreaElement, start: number, end: number): void {
  const line = (area.value.slice(0, start).match(/\n/g) ?? []).length;
  const lh = parseFloat(getComputedStyle(area).lineHeight);
  const lineHeight = Number.isFinite(lh) && lh > 0 ? lh : 32;
  area.scrollTop = Math.max(0, line * lineHeight - area.clientHeight / 3);
  area.focus({ preventScroll: true });
  area.setSelectionRange(start, end);
}
