// The default title of a new chapter follows the book's own numbering: the
// last chapter's "第二百二十一章 …" gives "第二百二十二章", "第221章 …" gives
// "第222章". A book whose titles carry no number gets "第<seq_no>章".

const DIGITS = '零一二三四五六七八九';
const UNITS: Record<string, number> = { 十: 10, 百: 100, 千: 1000 };

/** A Chinese numeral (一 … 九千九百九十九万…), or null when it is none. */
export function parseChineseNumber(text: string): number | null {
  if (!text) return null;
  let total = 0;
  let section = 0;
  let digit: number | null = null;
  for (const ch of text.replace(/〇/g, '零').replace(/两/g, '二')) {
    const d = DIGITS.indexOf(ch);
    if (d >= 0) {
      digit = d;
    } else if (ch in UNITS) {
      section += (digit ?? 1) * UNITS[ch];
      digit = null;
    } else if (ch === '万') {
      total += (section + (digit ?? 0)) * 10000;
      section = 0;
      digit = null;
    } else {
      return null;
    }
  }
  return total + section + (digit ?? 0);
}

/** n (1 … 99,999,999) in Chinese numerals as chapter titles write them: 十二, 一百零五, 二百二十二. */
export function chineseNumber(n: number): string {
  if (!Number.isInteger(n) || n <= 0) return String(n);
  const below10k = (x: number, leading: boolean): string => {
    let out = '';
    let zero = false;
    for (const [unit, value] of [['千', 1000], ['百', 100], ['十', 10], ['', 1]] as const) {
      const d = Math.floor(x / value) % 10;
      if (d === 0) {
        if (out || !leading) zero = true;
        continue;
      }
      if (zero && out) out += '零';
      zero = false;
      // 十二, not 一十二, at the head of the number.
      out += d === 1 && unit === '十' && !out && leading ? '十' : DIGITS[d] + unit;
    }
    return out;
  };
  if (n < 10000) return below10k(n, true);
  const high = Math.floor(n / 10000);
  const low = n % 10000;
  return below10k(high, true) + '万' + (low === 0 ? '' : (low < 1000 ? '零' : '') + below10k(low, true));
}

const CHINESE_HEAD = /^\s*第([零〇一二两三四五六七八九十百千万]+)章/;
const ARABIC_HEAD = /^\s*第\s*(\d+)\s*章/;

/** The default title of a chapter added after the book's last one (by seq_no). */
export function nextChapterTitle(chapters: readonly { seq_no: number; title: string }[]): string {
  const last = chapters.reduce<{ seq_no: number; title: string } | null>((m, c) => (!m || c.seq_no > m.seq_no ? c : m), null);
  const seq = (last?.seq_no ?? 0) + 1;
  const title = last?.title ?? '';
  const chinese = CHINESE_HEAD.exec(title);
  const n = chinese ? parseChineseNumber(chinese[1]) : null;
  if (n !== null && n > 0) return `第${chineseNumber(n + 1)}章`;
  const arabic = ARABIC_HEAD.exec(title);
  if (arabic) return `第${Number(arabic[1]) + 1}章`;
  return `第${seq}章`;
}
