// The outline view "大纲": the book outline, one section per volume with
// its outline and chapters, the chapters outside any volume, and the memory
// section "AI 记忆摘要" with every summary editable in place.
//
// A book may have thousands of chapters and summaries: chapter rows and
// summary cards are drawn a block at a time as they come into view
// (LazyBlock), and the chapter outlines, which the chapter heads do not
// carry, are read for the blocks drawn (outlineCache). The book outline,
// the volume and chapter rows and the memory cards each have their file.
import { useEffect, useMemo } from 'react';
import '../../../shared/records.css';
import * as api from '../api';
import { showPrompt } from '../../../shared/dialogs';
import { EmptyState } from '../../../shared/EmptyState';
import { refreshProjectData, useBook } from '../../../shared/book';
import { groupChapters } from '../../../shared/grouping';
import { MemoryResumeOffer, usePausedMemoryRun } from './MemoryResumeOffer';
import { resetOutlines } from '../store/outlineCache';
import { BookOutline } from './BookOutline';
import { ChapterRows, VolumeSection } from './ChapterRows';
import { MemorySection } from './MemoryCards';

export function OutlinePage() {
  const pid = useBook((s) => s.currentProjectId);
  const project = useBook((s) => s.projects.find((p) => p.id === s.currentProjectId));
  const volumes = useBook((s) => s.volumes);
  const chapters = useBook((s) => s.chapters);
  const pausedRun = usePausedMemoryRun();
  // The outlines are read afresh on every visit (the editor may have
  // changed them meanwhile).
  useEffect(() => () => resetOutlines(null), []);
  // Grouped as the chapter list groups them: unassigned chapters numbered
  // before every volume's are the book's front matter and keep their place
  // first; the others are listed after the volumes.
  const { byVolume, lead, loose } = useMemo(() => {
    const groups = groupChapters(chapters, volumes);
    return {
      byVolume: new Map(groups.filter((g) => g.volumeId !== null).map((g) => [g.volumeId, g.chapters])),
      lead: groups.find((g) => g.lead)?.chapters ?? [],
      loose: groups.find((g) => g.volumeId === null && !g.lead)?.chapters ?? [],
    };
  }, [chapters, volumes]);
  if (!pid || !project) return <EmptyState text="请先在左上角选择或创建一个项目" />;
  const newVolume = async () => {
    const m = volumes.length + 1;
    const title = await showPrompt(`卷标题（第 ${m} 卷）：`, `第${m}卷`);
    if (title === null || !title.trim()) return;
    const seqNo = volumes.reduce((n, v) => Math.max(n, Number(v.seq_no) || 0), 0) + 1;
    await api.createVolume(pid, title.trim(), seqNo);
    await refreshProjectData(pid);
  };
  return (
    <div className="qn-page">
      <div className="qn-page-head">
        <h1 className="qn-page-title">大纲</h1>
        <button type="button" className="qn-btn qn-btn-primary" onClick={() => void newVolume()}>
          新建卷
        </button>
      </div>
      <p className="qn-note">
        在这里俯瞰整个故事骨架：全书大纲定主线，卷大纲定阶段走向，章节细纲逐章展开。
        全书大纲与本卷大纲会作为高优先级约束注入 AI 生成。
      </p>
      <MemoryResumeOffer run={pausedRun} />
      <BookOutline key={project.id} project={project} />
      {lead.length > 0 ? (
        <div className="qn-outline-card" data-testid="lead-section">
          <h2 className="qn-section-title">卷前章节（{lead.length}）</h2>
          <ChapterRows chapters={lead} volumes={volumes} inVolume={null} pid={pid} />
        </div>
      ) : null}
      {[...volumes]
        .sort((a, b) => Number(a.seq_no) - Number(b.seq_no))
        .map((v) => (
          <VolumeSection key={String(v.id)} v={v} chapters={byVolume.get(v.id) ?? []} volumes={volumes} />
        ))}
      {loose.length > 0 || volumes.length === 0 ? (
        <div className="qn-outline-card" data-testid="unassigned-section">
          <h2 className="qn-section-title">未分卷章节（{loose.length}）</h2>
          {loose.length === 0 ? <p className="qn-small qn-muted">所有章节都已归入各卷。</p> : null}
          <ChapterRows chapters={loose} volumes={volumes} inVolume={null} pid={pid} />
        </div>
      ) : null}
      {chapters.length === 0 ? (
        <p className="qn-muted">还没有章节。到「写作工作台」左侧新建章节后，这里可以管理它们的大纲。</p>
      ) : null}
      <MemorySection chapters={chapters} />
    </div>
  );
}
