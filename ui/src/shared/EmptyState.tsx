// A centred large grey text with an optional small paragraph.
export function EmptyState({ text, sub, children }: { text: string; sub?: string; children?: React.ReactNode }) {
  return (
    <div className="qn-empty">
      <div className="qn-empty-text">{text}</div>
      {sub ? <p className="qn-empty-sub">{sub}</p> : null}
      {children}
    </div>
  );
}
