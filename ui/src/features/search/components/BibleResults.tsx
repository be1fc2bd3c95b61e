// The bible tab's hits: a hit opens its entry on the entry's page.
import { useNavigate } from 'react-router';
import { requestEntry } from '../../../shared/entryRequest';
import { type BibleHit } from '../api';
import { closeSearch } from '../../../shared/searchUi';
import { Marked } from './Snippet';

const KIND_LABEL: Record<BibleHit['kind'], string> = { character: '人物', world: '世界观', foreshadowing: '伏笔' };
const KIND_PATH: Record<BibleHit['kind'], string> = { character: '/characters', world: '/world', foreshadowing: '/foreshadow' };

export function BibleResults({ hits }: { hits: BibleHit[] }) {
  const navigate = useNavigate();
  return (
    <div className="qn-search-results" data-testid="bible-results">
      {hits.map((h) => (
        <button
          type="button"
          key={`${h.kind}:${h.id}`}
          className="qn-search-hit"
          data-testid="bible-hit"
          title="打开该条目"
          onClick={() => {
            requestEntry(h.kind, h.id);
            closeSearch();
            navigate(KIND_PATH[h.kind]);
          }}
        >
          <span className="qn-search-group-head">
            <span className="qn-badge qn-badge-grey">{KIND_LABEL[h.kind]}</span>
            <span className="qn-search-chapter">{h.name || '（未命名）'}</span>
            <span className="qn-spacer" />
            <span className="qn-muted qn-small">
              {h.fieldLabel} · {h.count} 处
            </span>
          </span>
          <Marked s={h} />
        </button>
      ))}
    </div>
  );
}
