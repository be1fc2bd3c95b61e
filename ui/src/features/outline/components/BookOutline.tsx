// The book outline "全书大纲" at the top of the outline page.
import { useEffect, useState } from 'react';
import '../../../shared/records.css';
import * as api from '../api';
import { saveAtRevision } from '../../../shared/recordConflict';
import { baseOr, setBase } from '../../../shared/revisions';
import { formatTimestamp } from '../../../shared/format';
import { refreshProjects, useBook } from '../../../shared/book';
import type { Project } from '../../../shared/records';
import { str, useAutosaveField } from './useAutosaveField';

const BOOK_PLACEHOLDER = [
  '主线：废柴少年偶得上古传承，踏上修行与复仇之路…',
  '核心冲突：传承之力与正道规则的矛盾',
  '结局走向：揭开幕后黑手，重构修行秩序',
  '',
  '（输入停顿后自动保存）',
].join('\n');

export function BookOutline({ project }: { project: Project }) {
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const record = { kind: 'project' as const, id: project.id, revision: project.revision };
  const field = useAutosaveField<Project>(str(project.book_outline), record, async (p, text, seen) => {
    const r = await saveAtRevision<Project>({
      title: '全书大纲已在别处修改',
      base: baseOr('project', p.id, p),
      send: (base, fresh) => api.saveProject({ ...(fresh ?? p), book_outline: text }, base),
      reread: () => api.readProject(p.id),
      revisionOf: (x) => x.revision as number,
      parts: (fresh) => [{ label: '全书大纲', mine: text, theirs: str(fresh.book_outline), seen }],
    });
    setBase('project', p.id, r.revision);
    await refreshProjects();
    if (r.outcome === 'saved' && useBook.getState().currentProjectId === p.id) setSavedAt(Date.now());
  });
  useEffect(() => setSavedAt(null), [project.id]);
  return (
    <div className="qn-outline-card">
      <div className="qn-row">
        <h2 className="qn-section-title">全书大纲</h2>
        {savedAt ? <span className="qn-small qn-muted">已保存 {formatTimestamp(savedAt)}</span> : null}
      </div>
      <textarea
        className="qn-textarea"
        aria-label="全书大纲"
        rows={5}
        placeholder={BOOK_PLACEHOLDER}
        value={field.text}
        onChange={(e) => field.change(project, e.target.value)}
        onBlur={field.flush}
      />
    </div>
  );
}
