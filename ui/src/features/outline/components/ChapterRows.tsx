// The outline's volume sections and chapter rows: a volume's outline, and
// each chapter's title, outline and volume, drawn a block at a time as they
// come into view (LazyBlock) with their outlines read for the blocks drawn.
import { memo, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import '../../../shared/records.css';
import { Badge } from '../../../shared/fields';
import * as api from '../api';
import { showConfirm } from '../../../shared/dialogs';
import { saveAtRevision } from '../../../shared/recordConflict';
import { baseOr, setBase } from '../../../shared/revisions';
import { isPlainEnter, isPlainEscape } from '../../../shared/keys';
import type { Volume } from '../../../shared/records';
import { refreshProjectData, setCurrentChapter, useBook } from '../../../shared/book';
import type { ChapterHead } from '../../../shared/records';
import { titlePush } from '../../../shared/editorEvents';
import { saver, writeChapterFields } from '../../../shared/saver';
import { LazyList } from './LazyBlock';
import { loadOutlines, useOutlines } from '../store/outlineCache';
import { str, useAutosaveField } from './useAutosaveField';

/** Rows have one height (records.css), so a block not drawn yet takes exactly its rows' room. */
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

export function ChapterRows({ chapters, volumes, inVolume, pid }: { chapters: ChapterHead[]; volumes: Volume[]; inVolume: string | null; pid: string }) {
  return (
    <LazyList
      items={chapters}
      size={ROWS_PER_BLOCK}
      itemHeight={ROW_HEIGHT}
      renderBlock={(rows) => <RowBlock rows={rows} volumes={volumes} inVolume={inVolume} pid={pid} />}
    />
  );
}

export function VolumeSection({ v, chapters, volumes }: { v: Volume; chapters: ChapterHead[]; volumes: Volume[] }) {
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
