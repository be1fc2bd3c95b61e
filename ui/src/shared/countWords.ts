// The "N 字" count shown to the author: ideographs (U+4E00–U+9FFF,
// U+3400–U+4DBF, U+F900–U+FAFF) plus each run of other non-space characters
// between ideographs and white space. The core counts the same way; both
// are tested against tests/data/count_words_cases.json.
//
// The editor counts its whole text on every keystroke, so this is one pass
// over the UTF-16 code units with no allocation. White space is what `\s`
// matches in a JavaScript pattern.

function isIdeograph(c: number): boolean {
  return (c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3400 && c <= 0x4dbf) || (c >= 0xf900 && c <= 0xfaff);
}

function isSpace(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0xa0) return false;
  return (
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

export function countWords(text: string | null | undefined): number {
  if (!text) return 0;
  let count = 0;
  let inPiece = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (isIdeograph(c)) {
      count++;
      inPiece = false;
    } else if (isSpace(c)) {
      inPiece = false;
    } else if (!inPiece) {
      count++;
      inPiece = true;
    }
  }
  return count;
}
