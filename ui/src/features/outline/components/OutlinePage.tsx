// The outline view "大纲": the book outline, one section per volume with
// its outline and chapters, the chapters outside any volume, and the memory
// section "AI 记忆摘要" with every summary editable in place.
//
// A book may have thousands of chapters and summaries: chapter rows and
// summary cards are drawn a block at a time as they come into view
// (LazyBlock), and the chapter outlines, which the chapter heads do not
// carry, are read for the blocks drawn (outlineCache).
//
// Autosaved fields keep their own text while the author types: a refresh of
// the store never replaces a field that holds pending text. A summary save
// that matched no row (a roll-up replaced the summary meanwhile) is reported
// in the card and the author's text stays in the field.
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import '../../../shared/records.css';
import { Badge } from '../../../shared/fields';
import { errorMessage } from '../../../shared/bridge';
import * as api from '../api';
import { showConfirm, showPrompt } from '../../../shared/dialogs';
import { EmptyState } from '../../../shared/EmptyState';
import { registerFlush } from '../../../shared/flush';
import { saveAtRevision } from '../../../shared/recordConflict';
import { baseOr, setBase, type RecordKind } from '../../../shared/revisions';
import { formatTimestamp } from '../../../shared/format';
import { isPlainEnter, isPlainEscape } from '../../../shared/keys';
import type { Row } from '../../../shared/normalize';
import type { Summary, Volume } from '../../../shared/records';
import { refreshProjectData, refreshProjects, setCurrentChapter, useBook } from '../../../shared/book';
import { useSummaries } from '../store/summaries';
import type { ChapterHead, Project } from '../../../shared/records';
import { titlePush } from '../../../shared/editorEvents';
import { saver, writeChapterFields } from '../../../shared/saver';
import { groupChapters } from '../../../shared/grouping';
import { Autosave } from '../autosave';
import { LazyList } from './LazyBlock';
import { MemoryResumeOffer, usePausedMemoryRun } from './MemoryResumeOffer';
import { loadOutlines, resetOutlines, useOutlines } from '../store/outlineCache';
import { arcCoverage, chapterOfSummary } from '../summaryLabels';

const BOOK_PLACEHOLDER = [
  '主线：废柴少年偶得上古传承，踏上修行与复仇之路…',
  '核心冲突：传承之力与正道规则的矛盾',
  '结局走向：揭开幕后黑手，重构修行秩序',
  '',
  '（输入停顿后自动保存）',
].join('\n');

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

/**
 * An autosaved text field bound to one record; the stored text shows until
 * the author types. The revision of the row whose text the field takes is
 * the base of its writes; `write` gets the stored text the field showed.
 */
function useAutosaveField<T>(
  stored: string,
  record: { kind: RecordKind; id: string; revision: unknown },
  write: (target: T, text: string, seen: string) => Promise<void>,
) {
  const recordKey = `${record.kind}:${record.id}`;
  const writeRef = useRef(write);
  writeRef.current = write;
  const seen = useRef(stored);
  const saver = useRef<Autosave<T> | null>(null);
  // Text equal to the stored text it was typed on changes nothing: not sent.
  if (!saver.current) {
    saver.current = new Autosave<T>((t, s) => (s === seen.current ? undefined : writeRef.current(t, s, seen.current)));
  }
  const [text, setText] = useState(stored);
  // Take the stored text when the record changes, or when it changes in the
  // store and the field has nothing pending.
  useEffect(() => {
    if (saver.current!.hasPending()) return;
    setText(stored);
    seen.current = stored;
    setBase(record.kind, record.id, record.revision);
  }, [stored, recordKey, record.kind, record.id, record.revision]);
  useEffect(() => {
    const s = saver.current!;
    const off = registerFlush(() => s.flush(), () => s.hasPending());
    return () => {
      off();
      s.flush();
    };
  }, [recordKey]);
  return {
    text,
    change(target: T, t: string) {
      setText(t);
      saver.current!.change(target, t);
    },
    flush: () => saver.current!.flush(),
  };
}

function BookOutline({ project }: { project: Project }) {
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

/** Rows have one height (bible.css), so a block not drawn yet takes exactly its rows' room. */
const ROW_HEIGHT = 37;
const ROWS_PER_BLOCK = 20;

interface RowProps {
  c: ChapterHead;
  volumes: Volume[];
  inVolume: string | null;
  pid: string;
}

const ChapterRow = memo(function ChapterRow({ c, volumes, inVolume, pid }: RowProps) {
  const navigate = useNavigate();
  const [renaming, setRenaming] = useState<string | null>(null);
  const stored = useOutlines((s) => (s.projectId === pid ? s.byId[c.id] : undefined));
  const outline = stored ?? '';
  const commit = async () => {
    const t = (renaming ?? '').trim();
    setRenaming(null);
    if (!t || t === c.title) return;
    await writeChapterFields(c.id, { title: t }, '重命名失败');
    // A title the editor has not sent yet must not undo the rename; an open
    // editor of this chapter takes the new title.
    saver.dropField(c.id, 'title');
    titlePush.emit({ chapterId: c.id, title: t });
    await refreshProjectData(pid);
  };
  const move = async (value: string) => {
    if (value === '__keep') return;
    await api.moveToVolume(c.id, value || null);
    await refreshProjectData(pid);
  };
  return (
    <div className="qn-outline-chapter" data-testid="outline-chapter">
      {renaming !== null ? (
        <input
          className="qn-input"
          autoFocus
          aria-label="章节标题"
          value={renaming}
          onChange={(e) => setRenaming(e.target.value)}
          onBlur={() => void commit()}
          onKeyDown={(e) => {
            if (isPlainEnter(e)) {
              e.preventDefault();
              void commit();
            } else if (isPlainEscape(e)) {
              e.preventDefault();
              setRenaming(null);
            }
          }}
        />
      ) : (
        <button
          type="button"
          className="qn-link"
          title="点击打开章节"
          onClick={() => {
            setCurrentChapter(c.id);
            navigate('/workspace');
          }}
        >
          {c.title}
        </button>
      )}
      <button type="button" className="qn-icon-btn" title="重命名本章" onClick={() => setRenaming(c.title)}>
        ✎
      </button>
      <Badge tone={c.status === 'final' ? 'green' : 'default'}>{c.status === 'final' ? '定稿' : '草稿'}</Badge>
      {stored === undefined ? (
        <span className="qn-clip qn-muted" style={{ flex: 1 }} />
      ) : (
        <span className={`qn-clip ${outline.trim() ? '' : 'qn-italic'}`} style={{ flex: 1 }} title={outline}>
          {outline.trim() ? outline.replace(/\n/g, ' ') : '（未写细纲）'}
        </span>
      )}
      <select
        className="qn-select"
        aria-label="所属卷"
        value={inVolume ? '__keep' : ''}
        onChange={(e) => void move(e.target.value)}
      >
        {inVolume ? <option value="__keep">移出本卷</option> : null}
        <option value="">未分卷</option>
        {volumes
          .filter((v) => v.id !== inVolume)
          .map((v) => (
            <option key={String(v.id)} value={String(v.id)}>
              {str(v.title)}
            </option>
          ))}
      </select>
    </div>
  );
});

/** One block of rows, drawn once it comes near the view; reads its rows' outlines. */
function RowBlock({ rows, volumes, inVolume, pid }: { rows: readonly ChapterHead[]; volumes: Volume[]; inVolume: string | null; pid: string }) {
  const ids = rows.map((c) => c.id).join(',');
  useEffect(() => {
    void loadOutlines(pid, ids.split(','));
  }, [pid, ids]);
  return (
    <>
      {rows.map((c) => (
        <ChapterRow key={c.id} c={c} volumes={volumes} inVolume={inVolume} pid={pid} />
      ))}
    </>
  );
}

function ChapterRows({ chapters, volumes, inVolume, pid }: { chapters: ChapterHead[]; volumes: Volume[]; inVolume: string | null; pid: string }) {
  return (
    <LazyList
      items={chapters}
      size={ROWS_PER_BLOCK}
      itemHeight={ROW_HEIGHT}
      renderBlock={(rows) => <RowBlock rows={rows} volumes={volumes} inVolume={inVolume} pid={pid} />}
    />
  );
}

function VolumeSection({ v, chapters, volumes }: { v: Volume; chapters: ChapterHead[]; volumes: Volume[] }) {
  const pid = useBook((s) => s.currentProjectId);
  const [title, setTitle] = useState(str(v.title));
  useEffect(() => setTitle(str(v.title)), [v.title, v.id]);
  const record = { kind: 'volume' as const, id: String(v.id), revision: v.revision };
  const outline = useAutosaveField<Volume>(str(v.outline), record, async (vol, text, seen) => {
    const id = String(vol.id);
    const r = await saveAtRevision<Volume>({
      title: `卷《${str(vol.title)}》的大纲已在别处修改`,
      base: baseOr('volume', id, vol),
      send: (base, fresh) => api.saveVolume({ ...(fresh ?? vol), outline: text }, base),
      reread: () => api.readVolume(vol.project_id, id),
      revisionOf: (x) => x.revision as number,
      parts: (fresh) => [{ label: '卷大纲', mine: text, theirs: str(fresh.outline), seen }],
    });
    setBase('volume', id, r.revision);
    const p = useBook.getState().currentProjectId;
    if (p) await refreshProjectData(p);
  });
  const saveTitle = async () => {
    const t = title.trim();
    if (!t || t === v.title) return;
    const id = String(v.id);
    const base = baseOr('volume', id, v);
    await api.saveVolume({ ...v, title: t }, base, { failure: '重命名失败' });
    if (base !== undefined) setBase('volume', id, base + 1);
    if (pid) await refreshProjectData(pid);
  };
  const remove = async () => {
    if (!(await showConfirm(`删除卷《${str(v.title)}》？其中的章节不会被删除，将移回未分卷。`))) return;
    await api.deleteVolume(v.id);
    if (pid) await refreshProjectData(pid);
  };
  return (
    <div className="qn-outline-card" data-testid="volume-section">
      <div className="qn-row">
        <input
          className="qn-input"
          aria-label="卷标题"
          style={{ fontWeight: 600, flex: 1 }}
          value={title}
          onChange={(e) => setTitle(e.target.value)}
          onBlur={() => void saveTitle()}
          onKeyDown={(e) => {
            if (isPlainEnter(e)) (e.target as HTMLInputElement).blur();
          }}
        />
        <Badge>{chapters.length} 章</Badge>
        <button type="button" className="qn-link qn-danger" onClick={() => void remove()}>
          删除卷
        </button>
      </div>
      <textarea
        className="qn-textarea"
        style={{ marginTop: 8 }}
        aria-label="卷大纲"
        rows={3}
        placeholder="本卷剧情走向、主要事件、卷末高潮…（自动保存）"
        value={outline.text}
        onChange={(e) => outline.change(v, e.target.value)}
        onBlur={outline.flush}
      />
      {chapters.length === 0 ? <p className="qn-small qn-muted">该卷暂无章节。</p> : null}
      {pid ? <ChapterRows chapters={chapters} volumes={volumes} inVolume={String(v.id)} pid={pid} /> : null}
    </div>
  );
}

export function SummaryCard({ s, label, hint }: { s: Summary; label: string; hint: string }) {
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [error, setError] = useState('');
  const [text, setText] = useState(str(s.content));
  const pending = useRef(false);
  const seen = useRef(str(s.content));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const id = String(s.id);
  useEffect(() => {
    if (pending.current) return;
    setText(str(s.content));
    seen.current = str(s.content);
    setBase('summary', id, s.revision);
  }, [id, s.content, s.revision]);
  const save = async (value: string) => {
    if (value === seen.current) {
      pending.current = false;
      return;
    }
    try {
      const r = await saveAtRevision<Summary>({
        title: `${label}已在别处修改`,
        base: baseOr('summary', id, s),
        send: (base) => api.saveSummary(id, value, base),
        reread: () => api.readSummary(s.project_id, id),
        revisionOf: (x) => x.revision as number,
        parts: (fresh) => [{ label, mine: value, theirs: str(fresh.content), seen: seen.current }],
      });
      setBase('summary', id, r.revision);
      pending.current = false;
      setError('');
      if (r.outcome === 'saved') {
        setSavedAt(Date.now());
        seen.current = value;
      } else {
        const pid = useBook.getState().currentProjectId;
        if (pid) await refreshProjectData(pid);
        if (r.fresh) setText(str(r.fresh.content));
      }
    } catch (e) {
      // The text stays in the field (still pending) so nothing typed is lost.
      setError(`保存失败：${errorMessage(e)}（内容仍保留在输入框中）`);
    }
  };
  return (
    <div className="qn-outline-card" data-testid="summary-card">
      <div className="qn-row">
        <b>{label}</b>
        <span className="qn-small qn-muted">
          {savedAt ? `已保存 ${formatTimestamp(savedAt)}` : `更新于 ${formatTimestamp(s.updated_at as number)}`}
        </span>
      </div>
      <div className="qn-small qn-muted qn-card-hint">{hint}</div>
      <textarea
        className="qn-textarea"
        aria-label={label}
        rows={4}
        value={text}
        onChange={(e) => {
          const value = e.target.value;
          setText(value);
          pending.current = true;
          if (timer.current) clearTimeout(timer.current);
          // Not cancelled when the page closes: the last change is still written.
          timer.current = setTimeout(() => void save(value), 600);
        }}
      />
      {error ? <div className="qn-small qn-msg-bad">{error}</div> : null}
    </div>
  );
}

/** Summary cards are about this tall; a block not drawn yet takes its cards' estimated room. */
const CARD_HEIGHT = 190;
const CARDS_PER_BLOCK = 10;

interface CardSpec {
  s: Summary;
  label: string;
  hint: string;
}

function MemoryCards({ summaries, chapters }: { summaries: Summary[]; chapters: ChapterHead[] }) {
  const cards = useMemo(() => {
    const byId = new Map<unknown, Row>(chapters.map((c) => [c.id, c]));
    const seqOf = (s: Summary) => Number(chapterOfSummary(s, byId)?.seq_no ?? 0);
    const book = summaries.find((s) => s.level === 'book');
    const out: CardSpec[] = [];
    if (book) out.push({ s: book, label: '全书摘要', hint: '主线进展、人物弧光、最大冲突——生成时始终作为背景兜底' });
    for (const s of summaries.filter((x) => x.level === 'arc')) {
      out.push({ s, label: `卷/幕摘要 · ${arcCoverage(s.scope_ref_ids, byId)}`, hint: '更早章节的压缩记忆，按需注入生成' });
    }
    const chs = summaries
      .filter((x) => x.level === 'chapter')
      .map((s) => ({ s, seq: seqOf(s) }))
      .sort((a, b) => a.seq - b.seq);
    for (const { s } of chs) {
      const c = chapterOfSummary(s, byId);
      out.push({ s, label: `章节摘要 · 第${c ? c.seq_no : '?'}章《${c ? str(c.title) : '未知'}》`, hint: '本章定稿时自动生成' });
    }
    return out;
  }, [summaries, chapters]);
  return (
    <LazyList
      items={cards}
      size={CARDS_PER_BLOCK}
      itemHeight={CARD_HEIGHT}
      renderBlock={(block) => block.map((k) => <SummaryCard key={String(k.s.id)} s={k.s} label={k.label} hint={k.hint} />)}
    />
  );
}

function MemorySection({ chapters }: { chapters: ChapterHead[] }) {
  const navigate = useNavigate();
  const summaries = useSummaries((s) => s.summaries);
  const [open, setOpen] = useState(false);
  let book = 0;
  let arcs = 0;
  let chs = 0;
  for (const s of summaries) {
    if (s.level === 'book') book = 1;
    else if (s.level === 'arc') arcs++;
    else if (s.level === 'chapter') chs++;
  }
  return (
    <div className="qn-section">
      <button type="button" className="qn-btn" onClick={() => setOpen((o) => !o)}>
        AI 记忆摘要 <Badge>书 {book}</Badge>
        <Badge>卷 {arcs}</Badge>
        <Badge>章 {chs}</Badge>
      </button>
      <span className="qn-small qn-muted qn-memory-hint">生成时注入的记忆层 · 发现提取有误可直接修正，改完立即生效</span>
      <button type="button" className="qn-link qn-memory-build" onClick={() => navigate('/memory')}>
        建立记忆…
      </button>
      {open ? (
        <div style={{ marginTop: 10 }}>
          {summaries.length === 0 ? (
            <p className="qn-muted">还没有摘要。在「写作工作台」定稿章节后，系统会自动生成章节摘要并逐层汇总为卷/全书记忆。</p>
          ) : null}
          <MemoryCards summaries={summaries} chapters={chapters} />
        </div>
      ) : null}
    </div>
  );
}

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
