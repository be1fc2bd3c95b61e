// One side of a comparison with the changes marked: the older side shows
// its deletions struck through, the newer side its insertions underlined;
// text kept on both sides is shown plainly. Model text is shown as text.
import type { DiffRun } from '../../../shared/textDiff';

export function DiffSide({ runs, side, testId }: { runs: DiffRun[]; side: 'old' | 'new'; testId?: string }) {
  const hide = side === 'old' ? 'ins' : 'del';
  return (
    <div className="qn-gen-text qn-diff" data-testid={testId}>
      {runs.map((r, i) =>
        r.kind === hide ? null : r.kind === 'same' ? (
          <span key={i}>{r.text}</span>
        ) : r.kind === 'ins' ? (
          <ins key={i} className="qn-diff-ins">
            {r.text}
          </ins>
        ) : (
          <del key={i} className="qn-diff-del">
            {r.text}
          </del>
        ),
      )}
    </div>
  );
}

/** Both texts in one column: deletions struck through beside the insertions. */
export function DiffInline({ runs, testId }: { runs: DiffRun[]; testId?: string }) {
  return (
    <div className="qn-gen-text qn-diff" data-testid={testId}>
      {runs.map((r, i) =>
        r.kind === 'same' ? (
          <span key={i}>{r.text}</span>
        ) : r.kind === 'ins' ? (
          <ins key={i} className="qn-diff-ins">
            {r.text}
          </ins>
        ) : (
          <del key={i} className="qn-diff-del">
            {r.text}
          </del>
        ),
      )}
    </div>
  );
}
