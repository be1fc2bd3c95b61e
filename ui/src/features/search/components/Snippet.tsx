// A search hit's text around the match, and the label of a hit's chapter.
import { type Snippet } from '../api';

export function Marked({ s }: { s: Snippet }) {
  return (
    <span className="qn-search-snippet">
      {s.before}
      <mark>{s.match}</mark>
      {s.after}
    </span>
  );
}

/** "第N章 title", or the title alone when it already names the chapter ("第十二章 夜雨"). */
export const chapterLabel = (seqNo: number, title: string) => (/^第.+章/.test(title) ? title : `第${seqNo}章 ${title}`.trim());
