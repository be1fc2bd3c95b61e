// The left column: the book's chapters grouped by volume, with new
// chapter/volume, inline rename, delete, and drag and drop (into another
// volume keeps the number; inside a group renumbers the book).
import { useMemo, useRef, useState } from 'react';
import { isPlainEnter, isPlainEscape } from '../../../shared/keys';
import { setCurrentChapter, useApp } from '../../store';
import type { ChapterHead } from '../../types';
import { deleteChapter, dropChapter, newChapter, newVolume, renameChapter } from './chapterActions';
import { CHAPTER_MIME } from './dragData';
import { groupChapters, rowTarget, type ChapterGroup, type DropTarget, type ListVolume } from './grouping';

const groupKey = (g: ChapterGroup) => g.volumeId ?? '__none__';

function RenameField({ chapter, done }: { chapter: ChapterHead; done: () => void }) {
  const [text, setText] = useState(chapter.title);
  const finished = useRef(false);
  const commit = () => {
    if (finished.current) return;
    finished.current = true;
    done();
    void renameChapter(chapter.id, chapter.title, text);
  };
  return (
    <input
      className="qn-input qn-rename"
      autoFocus
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (isPlainEnter(e)) {
          e.preventDefault();
          commit();
        } else if (isPlainEscape(e)) {
          e.preventDefault();
          e.stopPropagation();
          finished.current = true;
          done();
        }
      }}
    />
  );
}

export function ChapterList() {
  const chapters = useApp((s) => s.chapters);
  const volumes = useApp((s) => s.volumes) as unknown as ListVolume[];
  const currentId = useApp((s) => s.currentChapterId);
  const groups = useMemo(() => groupChapters(chapters, volumes), [chapters, volumes]);
  const [dragId, setDragId] = useState<string | null>(null);
  const [target, setTarget] = useState<DropTarget | null>(null);
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [renaming, setRenaming] = useState<string | null>(null);
  const dragged = dragId ? chapters.find((c) => c.id === dragId) : undefined;
  const hasVolumes = volumes.length > 0;
  const clearDrag = () => {
    setDragId(null);
    setTarget(null);
  };
  const isChapterDrag = (e: React.DragEvent) => e.dataTransfer.types.includes(CHAPTER_MIME);

  return (
    <div
      className="qn-chapters"
      onDragOver={(e) => {
        if (isChapterDrag(e)) e.preventDefault();
      }}
      onDrop={(e) => {
        if (!isChapterDrag(e)) return;
        e.preventDefault();
        const id = e.dataTransfer.getData(CHAPTER_MIME) || dragId;
        const t = target;
        clearDrag();
        if (id && t) void dropChapter(id, t);
      }}
    >
      <div className="qn-chapters-head">
        <span>章节（{chapters.length}）</span>
        <span className="qn-row">
          <button type="button" className="qn-btn" title="新建一卷（可在下方把章节拖入）" onClick={() => void newVolume()}>
            新卷
          </button>
          <button type="button" className="qn-btn qn-btn-primary" title="新建未分卷章节" onClick={() => void newChapter(null)}>
            新章
          </button>
        </span>
      </div>
      <div className="qn-chapters-body">
        {groups.map((g) => {
          const key = groupKey(g);
          const open = !collapsed.has(key);
          const targeted = target !== null && target.volumeId === g.volumeId && dragId !== null;
          const foreign = dragged !== undefined && (dragged.volume_id ?? null) !== g.volumeId;
          return (
            <section
              key={key}
              className={`qn-group${targeted ? ' qn-group-target' : ''}`}
              data-testid={`group-${g.title ?? 'none'}`}
              onDragOver={(e) => {
                if (!isChapterDrag(e)) return;
                e.preventDefault();
                if (!target || target.volumeId !== g.volumeId) setTarget({ volumeId: g.volumeId, beforeId: null });
              }}
            >
              {g.title !== null ? (
                <div className="qn-group-head">
                  <button
                    type="button"
                    className="qn-group-toggle"
                    title={open ? '折叠本组' : '展开本组'}
                    onClick={() =>
                      setCollapsed((s) => {
                        const n = new Set(s);
                        if (n.has(key)) n.delete(key);
                        else n.add(key);
                        return n;
                      })
                    }
                  >
                    {open ? '▾' : '▸'} {g.title}
                  </button>
                  <span className="qn-muted qn-small">{g.chapters.length}</span>
                  {targeted && foreign ? <span className="qn-drop-hint">将按第 {dragged?.seq_no} 章落入本卷</span> : null}
                  <span className="qn-spacer" />
                  <button
                    type="button"
                    className="qn-icon-btn"
                    title={`在「${g.title}」内新建章节`}
                    onClick={() => void newChapter(g.volumeId)}
                  >
                    +
                  </button>
                </div>
              ) : null}
              {open && g.chapters.length === 0 ? (
                <div className={`qn-group-empty${targeted ? ' qn-group-empty-on' : ''}`}>
                  {g.volumeId ? '拖章节到这里，归入本卷' : '暂无章节'}
                </div>
              ) : null}
              {open
                ? g.chapters.map((c, i) => {
                    const head = c as ChapterHead;
                    const marker =
                      targeted && target?.beforeId === c.id && dragged && !foreign && dragged.id !== c.id;
                    return (
                      <div
                        key={c.id}
                        className={`qn-chapter-row${hasVolumes ? ' qn-indent' : ''}${c.id === currentId ? ' qn-selected' : ''}${
                          c.id === dragId ? ' qn-dragging' : ''
                        }${marker ? ' qn-insert-above' : ''}`}
                        data-testid="chapter-row"
                        draggable={renaming !== c.id}
                        onDragStart={(e) => {
                          e.dataTransfer.setData(CHAPTER_MIME, c.id);
                          e.dataTransfer.effectAllowed = 'move';
                          setDragId(c.id);
                        }}
                        onDragEnd={clearDrag}
                        onDragOver={(e) => {
                          if (!isChapterDrag(e)) return;
                          e.preventDefault();
                          e.stopPropagation();
                          const r = e.currentTarget.getBoundingClientRect();
                          const t = rowTarget(g, i, e.clientY < r.top + r.height / 2);
                          if (!target || target.volumeId !== t.volumeId || target.beforeId !== t.beforeId) setTarget(t);
                        }}
                        onClick={() => setCurrentChapter(c.id)}
                      >
                        {renaming === c.id ? (
                          <RenameField chapter={head} done={() => setRenaming(null)} />
                        ) : (
                          <span className="qn-chapter-title" title="双击可重命名" onDoubleClick={() => setRenaming(c.id)}>
                            {c.title}
                          </span>
                        )}
                        <span className="qn-row-actions">
                          <button
                            type="button"
                            className="qn-icon-btn"
                            title="重命名本章"
                            onClick={(e) => {
                              e.stopPropagation();
                              setRenaming(c.id);
                            }}
                          >
                            ✎
                          </button>
                          <button
                            type="button"
                            className="qn-icon-btn"
                            title="删除本章"
                            onClick={(e) => {
                              e.stopPropagation();
                              void deleteChapter(c.id);
                            }}
                          >
                            ✕
                          </button>
                        </span>
                        <span className={`qn-badge ${head.status === 'final' ? 'qn-badge-green' : 'qn-badge-grey'}`}>
                          {head.status === 'final' ? '定稿' : '草稿'}
                        </span>
                        <span className="qn-muted qn-small">{head.word_count} 字</span>
                      </div>
                    );
                  })
                : null}
            </section>
          );
        })}
      </div>
    </div>
  );
}
