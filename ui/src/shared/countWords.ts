// The "N 字" count shown to the author: ideographs (U+4E00–U+9FFF,
// U+3400–U+4DBF, U+F900–U+FAFF) plus each run of other non-space characters
// between ideographs and white space. The core counts the same way; both
// are tested against tests/data/count_words_cases.json.
const IDEOGRAPH = /[\u4e00-\u9fff\u3400-\u4dbf\uf900-\ufaff]/g;

export function countWords(text: string | null | undefined): number {
  if (!text) return 0;
  const ideographs = text.match(IDEOGRAPH)?.length ?? 0;
  const pieces = text.replace(IDEOGRAPH, ' ').split(/\s+/).filter(Boolean).length;
  return ideographs + pieces;
}
