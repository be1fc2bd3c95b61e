// One side of a comparison with the changes marked: the older side shows
// its deletions struck through, the newer side its insertions underlined;
// text kept on both sides is shown plainly. Model text is shown as text.
import type { DiffRun } from '../../../../shared/textDiff';

function RunSpan({ run }: { run: DiffRun }) {
  if (run.kind === 'ins') return <ins className="qn-diff-ins">{run.text}</ins>;
  if (run.kind === 'del') return <del className="qn-diff-del">{run.text}</del>;
  return <span>{run.text}</span>;
}

export function DiffSide({ runs, side, testId }: { runs: DiffRun[]; side: 'old' | 'new'; testId?: string }) {
  const hide = side === 'old' ? 'ins' : 'del';
  return (
    <div className="qn-gen-text qn-diff" data-testid={testId}>
      {runs.map((r, i) => (r.kind === hide ? null : <RunSpan key={i} run={r} />))}
    </div>
  );
}

/** Both texts in one column: deletions struck through beside the insertions. */
export function DiffInline({ runs, testId }: { runs: DiffRun[]; testId?: string }) {
  return (
    <div className="qn-gen-text qn-diff" data-testid={testId}>
      {runs.map((r, i) => (
        <RunSpan key={i} run={r} />
      ))}
    </div>
  );
}
