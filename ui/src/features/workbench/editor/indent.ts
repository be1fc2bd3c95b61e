// The shown paragraph indent ("段首缩进两字"): every paragraph should start
// two characters in, however the text itself begins. Many books already
// indent their paragraphs with full-width spaces (an imported file nearly
// always does); indenting those by a further two characters would show
// four. The text area indents every line alike, so the indent shown is what
// the chapter's usual paragraph lacks: 2em less the full-width spaces its
// paragraphs most often begin with. The stored text is never changed.

/** Lines looked at: enough to know the chapter's habit, few enough for every keystroke. */
const SAMPLE_LINES = 400;

/** The CSS text-indent that brings the chapter's usual paragraph to two characters. */
export function paragraphIndent(text: string): string {
  const counts = [0, 0, 0];
  let seen = 0;
  let start = 0;
  while (start <= text.length && seen < SAMPLE_LINES) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    let lead = 0;
    let i = start;
    while (i < end && lead < 2 && text.charCodeAt(i) === 0x3000) {
      lead += 1;
      i += 1;
    }
    if (text.slice(i, end).trim() !== '') {
      counts[lead] += 1;
      seen += 1;
    }
    start = end + 1;
  }
  let usual = 0;
  for (const n of [1, 2]) if (counts[n] > counts[usual]) usual = n;
  return `${2 - usual}em`;
}
