// The book tab's hits, grouped by chapter: a hit opens its chapter with
// the words selected.
import { setCurrentChapter, useBook } from '../../../shared/book';
import { requestRange } from '../../../shared/editorEvents';
import { groupHits, type BookHit, type BookSearchResult } from '../api';
import { Marked, chapterLabel } from './Snippet';

function openHit(h: BookHit): void {
  if (h.field === 'content') requestRange({ chapterId: h.chapterId, start: h.position, end: h.position + h.length });
  if (useBook.getState().currentChapterId !== h.chapterId) setCurrentChapter(h.chapterId);
}

export function BookResults({ result }: { result: BookSearchResult }) {
  const groups = groupHits(result.hits);
  return (
    <div className="qn-search-results" data-testid="search-results">
      {groups.map((g) => (
        <section key={g.chapterId} className="qn-search-group">
          <div className="qn-search-group-head">
            <span className="qn-search-chapter">{chapterLabel(g.seqNo, g.title)}</span>
            {g.volumeTitle ? <span className="qn-muted qn-small">{g.volumeTitle}</span> : null}
            <span className="qn-spacer" />
            <span className="qn-muted qn-small">{g.hits.length} 处</span>
          </div>
          {g.hits.map((h) => (
            <button
              type="button"
              key={`${h.field}:${h.position}`}
              className="qn-search-hit"
              data-testid="search-hit"
              title={h.field === 'title' ? '打开本章（标题中的匹配）' : '打开本章并定位到此处'}
              onClick={() => openHit(h)}
            >
              {h.field === 'title' ? <span className="qn-badge qn-badge-grey">标题</span> : null}
              <Marked s={h} />
            </button>
          ))}
        </section>
      ))}
    </div>
  );
}
