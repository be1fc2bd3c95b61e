// Screens built by later work. Until then each shows its name and an empty
// state; the project screens ask for a book first.
import { EmptyState } from '../shared/EmptyState';
import { useApp } from './store';

function useCurrentProjectTitle(): string | null {
  return useApp((s) => s.projects.find((p) => p.id === s.currentProjectId)?.title ?? null);
}

export function ProjectScreen({ title, empty }: { title: string; empty: string }) {
  const book = useCurrentProjectTitle();
  const chapters = useApp((s) => s.chapters.length);
  if (!book) return <EmptyState text="请先在左上角选择或创建一个项目" />;
  return (
    <div className="qn-page">
      <div className="qn-page-head">
        <div>
          <h1 className="qn-page-title" data-testid="book-title">
            {book}
          </h1>
          <div className="qn-muted">
            {title} · 共 {chapters} 章
          </div>
        </div>
      </div>
      <EmptyState text={empty} sub="此页面即将开放" />
    </div>
  );
}

export function GeneralScreen({ title }: { title: string }) {
  return (
    <div className="qn-page">
      <div className="qn-page-head">
        <h1 className="qn-page-title">{title}</h1>
      </div>
      <EmptyState text={`${title}即将开放`} />
    </div>
  );
}
