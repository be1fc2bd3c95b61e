// Small pieces shared by the story-bible pages, the settings page and the
// style workshop: labelled fields, list text splitting, new ids, badges and
// the "no book open" guard.
import type { ReactNode } from 'react';
import { EmptyState } from './EmptyState';
import { useBook } from './book';

/** A new record id (the core accepts any unique text). */
export function newId(): string {
  return crypto.randomUUID();
}

/** Splits at ASCII commas, full-width commas and white space; drops empty pieces. */
export function splitList(text: string): string[] {
  return text.split(/[,，\s]+/).filter((s) => s.length > 0);
}

/** Text of a row field ('' when missing or not text). */
export function txt(row: Record<string, unknown> | null | undefined, key: string): string {
  const v = row?.[key];
  return typeof v === 'string' ? v : '';
}

export function Field({
  label,
  hint,
  children,
  className,
}: {
  label: ReactNode;
  hint?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <label className={`qn-field ${className ?? ''}`}>
      <span className="qn-field-label">
        {label} {hint ? <span className="qn-field-hint">{hint}</span> : null}
      </span>
      {children}
    </label>
  );
}

export type BadgeTone = 'default' | 'accent' | 'green' | 'red' | 'yellow' | 'blue' | 'grey';

export function Badge({ tone = 'default', children, title }: { tone?: BadgeTone; children: ReactNode; title?: string }) {
  return (
    <span className={`qn-badge qn-badge-${tone}`} title={title}>
      {children}
    </span>
  );
}

/** The open book's id, or null. */
export function useProjectId(): string | null {
  return useBook((s) => s.currentProjectId);
}

/** Renders `children` only while a book is open; else the empty state with `text`. */
export function NeedsProject({ text = '请先选择项目', children }: { text?: string; children: ReactNode }) {
  const pid = useProjectId();
  if (!pid) return <EmptyState text={text} />;
  return <>{children}</>;
}
