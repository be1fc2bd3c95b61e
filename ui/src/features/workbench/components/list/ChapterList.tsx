// The left column: the book's chapters grouped by volume, with new
// chapter/volume, inline rename, delete, and drag and drop (into another
// volume keeps the number; inside a group renumbers the book). A filter
// box narrows the list by number or title (Enter opens the best match); the
// head shows the book's words and today's, each volume header its own.
//
// A book may have thousands of chapters: only the rows in view are drawn
// (list/rowWindow.ts), and rows are memoised components fed with the
// chapter's own record and flags, so a save that replaces one head or a
// drag that moves the marker re-renders only the rows it touches.
//
// The list is a list box for the keyboard: with the list focused, the arrow
// keys, Page Up/Down, Home and End move a cursor over the chapters of the
// open groups, Enter opens the chapter under it and F2 renames it.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { isPlainEnter, isPlainEscape } from '../../../../shared/keys';
import { openSearch } from '../../../../shared/searchUi';
import { setCurrentChapter, useBook } from '../../../../shared/book';
import type { ChapterHead } from '../../../../shared/records';
import { deleteChapter, dropChapter, newChapter, newVolume, renameChapter } from '../../store/chapterActions';
import { CHAPTER_MIME } from '../../list/dragData';
import { bestMatch, filterChapters, formatWords } from '../../list/chapterFilter';
import { groupChapters, rowTarget, type ChapterGroup, type DropTarget, type ListVolume } from '../../../../shared/grouping';
import { dayStats } from '../../api/editor';
import { moveCursor, nearestScroll, ROW_HEIGHT } from '../../list/rowWindow';
import { useRowWindow } from '../../hooks/useRowWindow';

const groupKey = (g: ChapterGroup) => (g.lead ? '__lead__' : (g.volumeId ?? '__none__'));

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

interface RowProps {
  chapter: ChapterHead;
  volumeId: string | null;
  /** The id of the next row of the group (the drop target below this row). */
  nextId: string | null;
  indent: boolean;
  selected: boolean;
  dragging: boolean;
  insertAbove: boolean;
  renaming: boolean;
  /** Under the keyboard cursor. */
  cursor: boolean;
  events: RowEvents;
}

/** Handlers shared by every row; stable for the list's lifetime. */
interface RowEvents {
  dragStart: (e: React.DragEvent, id: string) => void;
  dragEnd: () => void;
  dragOver: (e: React.DragEvent, t: DropTarget) => void;
  select: (id: string) => void;
  rename: (id: string | null) => void;
  remove: (id: string) => void;
}

const ChapterRow = memo(function ChapterRow({
  chapter: c,
  volumeId,
  nextId,
  indent,
  selected,
  dragging,
  insertAbove,
  renaming,
  cursor,
  events,
}: RowProps) {
  return (
    <div
      className={`qn-chapter-row${indent ? ' qn-indent' : ''}${selected ? ' qn-selected' : ''}${dragging ? ' qn-dragging' : ''}${
        insertAbove ? ' qn-insert-above' : ''
      }${cursor ? ' qn-cursor' : ''}`}
      data-testid="chapter-row"
      data-chapter-id={c.id}
      id={rowDomId(c.id)}
      role="option"
      aria-selected={selected}
      draggable={!renaming}
      onDragStart={(e) => events.dragStart(e, c.id)}
      onDragEnd={events.dragEnd}
      onDragOver={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        events.dragOver(e, rowTarget(volumeId, c.id, nextId, e.clientY < r.top + r.height / 2));
      }}
      onClick={() => events.select(c.id)}
    >
      {renaming ? (
        <RenameField chapter={c} done={() => events.rename(null)} />
      ) : (
        // A click anywhere on the title opens the chapter (the row's click);
        // renaming is the ✎ button's or a double-click's.
        <span className="qn-chapter-title" title={`${c.title}（双击可重命名）`} onDoubleClick={() => events.rename(c.id)}>
          {c.title}
        </span>
      )}
      {/* The badge and count share one cell with the hover buttons, which
          take their place: the title keeps its width and is never covered. */}
      <span className="qn-row-side">
        <span className="qn-row-meta">
          <span className={`qn-badge ${c.status === 'final' ? 'qn-badge-green' : 'qn-badge-grey'}`}>
            {c.status === 'final' ? '定稿' : '草稿'}
          </span>
          <span className="qn-muted qn-small qn-chapter-words">{c.words} 字</span>
        </span>
        <span className="qn-row-actions">
          <button
            type="button"
            className="qn-icon-btn"
            title="重命名本章"
            onClick={(e) => {
              e.stopPropagation();
              events.rename(c.id);
            }}
          >
            ✎
          </button>
          <button
            type="button"
            className="qn-icon-btn qn-row-delete"
            title="删除本章"
            onClick={(e) => {
              e.stopPropagation();
              events.remove(c.id);
            }}
          >
            ✕
          </button>
        </span>
      </span>
    </div>
  );
});

const rowDomId = (id: string) => `qn-chapter-${id}`;

/** The flags of one row that depend on the list's state rather than on the chapter. */
interface RowState {
  hasVolumes: boolean;
  currentId: string | null;
  cursorId: string | null;
  dragId: string | null;
  dragged: ChapterHead | undefined;
  target: DropTarget | null;
  renaming: string | null;
  events: RowEvents;
}

/**
 * The rows of one open group, only those in view drawn; padding above and
 * below stands in for the others (`data-rows` names the group for scrolling
 * to a row).
 */
function GroupRows({ g, rowKey, layout, st }: { g: ChapterGroup; rowKey: string; layout: unknown; st: RowState }) {
  const { ref, from, to } = useRowWindow(g.chapters.length, layout);
  const targeted = st.target !== null && st.target.volumeId === g.volumeId && st.dragId !== null;
  const foreign = st.dragged !== undefined && (st.dragged.volume_id ?? null) !== g.volumeId;
  const rows = [];
  for (let i = from; i < to; i++) {
    const c = g.chapters[i] as ChapterHead;
    rows.push(
      <ChapterRow
        key={c.id}
        chapter={c}
        volumeId={g.volumeId}
        nextId={g.chapters[i + 1]?.id ?? g.endBeforeId ?? null}
        indent={st.hasVolumes && !g.lead}
        selected={c.id === st.currentId}
        dragging={c.id === st.dragId}
        insertAbove={targeted && st.target?.beforeId === c.id && !!st.dragged && !foreign && st.dragged.id !== c.id}
        renaming={st.renaming === c.id}
        cursor={c.id === st.cursorId}
        events={st.events}
      />,
    );
  }
  return (
    <div
      ref={ref}
      data-rows={rowKey}
      style={{ paddingTop: from * ROW_HEIGHT, paddingBottom: (g.chapters.length - to) * ROW_HEIGHT }}
    >
      {rows}
    </div>
  );
}

const isChapterDrag = (e: React.DragEvent) => e.dataTransfer.types.includes(CHAPTER_MIME);

interface DayProgress {
  today: number;
  goal: number | null;
  streak: number;
}

/**
 * Words written today in the open book (the core's count, by the rule of
 * every "N 字"), with the daily
 * goal and the streak; re-read a moment after the list changes.
 */
function useDayProgress(): DayProgress | null {
  const projectId = useBook((s) => s.currentProjectId);
  const chapters = useBook((s) => s.chapters);
  const [day, setDay] = useState<DayProgress | null>(null);
  useEffect(() => {
    if (!projectId) return;
    let live = true;
    const t = setTimeout(() => {
      dayStats(projectId)
        .then((r) => live && setDay({ today: r.today.words, goal: r.goal, streak: r.streak }))
        .catch(() => undefined);
    }, 800);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [projectId, chapters]);
  return day;
}

function GoalFooter({ day }: { day: DayProgress }) {
  const pct = day.goal ? Math.min(100, Math.round((day.today / day.goal) * 100)) : null;
  return (
    <div className="qn-chapters-foot qn-small" data-testid="daily-goal">
      <span>
        今日 {day.today.toLocaleString('zh-CN')}
        {day.goal ? ` / ${day.goal.toLocaleString('zh-CN')}` : ''} 字
      </span>
      {pct !== null ? (
        <span className="qn-goal-bar" role="progressbar" aria-label="今日目标进度" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
          <span className={`qn-goal-fill${pct >= 100 ? ' qn-goal-met' : ''}`} style={{ width: `${pct}%` }} />
        </span>
      ) : (
        <span className="qn-spacer" />
      )}
      {day.streak > 0 ? <span title="连续达成目标的天数（未设目标时为连续写作天数）">连续 {day.streak} 天</span> : null}
    </div>
  );
}

const sumWords = (list: readonly object[]) =>
  list.reduce((n, c) => {
    const w = (c as { words?: unknown }).words;
    return n + (typeof w === 'number' ? w : 0);
  }, 0);

function ListFilter({ value, onChange, onOpen }: { value: string; onChange: (v: string) => void; onOpen: () => void }) {
  return (
    <div className="qn-chapters-filter">
      <input
        className="qn-input"
        data-testid="chapter-filter"
        placeholder="筛选章节：序号或标题，回车打开"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (isPlainEnter(e)) {
            e.preventDefault();
            onOpen();
          } else if (isPlainEscape(e) && value) {
            e.preventDefault();
            e.stopPropagation();
            onChange('');
          }
        }}
      />
      <button type="button" className="qn-btn" title="搜索全书正文（Ctrl+Shift+F）" onClick={() => openSearch('book')}>
        搜索
      </button>
    </div>
  );
}

export function ChapterList() {
  const allChapters = useBook((s) => s.chapters);
  const volumes = useBook((s) => s.volumes) as unknown as ListVolume[];
  const currentId = useBook((s) => s.currentChapterId);
  const [filter, setFilter] = useState('');
  const filtering = filter.trim() !== '';
  const chapters = useMemo(() => filterChapters(allChapters, filter), [allChapters, filter]);
  const groups = useMemo(() => {
    const all = groupChapters(chapters, volumes);
    return filtering ? all.filter((g) => g.chapters.length > 0) : all;
  }, [chapters, volumes, filtering]);
  const day = useDayProgress();
  const today = day?.today ?? null;
  const bodyRef = useRef<HTMLDivElement>(null);
  const [dragId, setDragId] = useState<string | null>(null);
  const [target, setTarget] = useState<DropTarget | null>(null);
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [renaming, setRenaming] = useState<string | null>(null);
  const [cursorId, setCursorId] = useState<string | null>(null);
  // The chapters the keyboard moves over: those of the open groups, in order.
  const order = useMemo(
    () => groups.flatMap((g) => (filtering || !collapsed.has(groupKey(g)) ? g.chapters : [])),
    [groups, collapsed, filtering],
  );
  // Brings a chapter's row into the list's view, drawn or not: its place
  // follows from its group's block and its index there.
  const scrollToRow = useCallback(
    (id: string) => {
      const body = bodyRef.current;
      const g = groups.find((x) => x.chapters.some((c) => c.id === id));
      const block = g ? body?.querySelector<HTMLElement>(`[data-rows="${CSS.escape(groupKey(g))}"]`) : null;
      if (!body || !g || !block) return;
      const y = block.offsetTop + g.chapters.findIndex((c) => c.id === id) * ROW_HEIGHT;
      const to = nearestScroll(y, ROW_HEIGHT, body.scrollTop, body.clientHeight);
      if (to !== null) body.scrollTop = to;
    },
    [groups],
  );
  // The selected chapter is scrolled into view when it changes, when the
  // book's rows arrive after it (a session brought back) or the filter
  // brings it back; the keyboard cursor starts from it.
  const hasRows = chapters.length > 0;
  useEffect(() => {
    if (!currentId) return;
    setCursorId(null);
    scrollToRow(currentId);
    // Only on those changes, not on every edit of the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentId, filtering, hasRows]);
  const onListKey = (e: React.KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey) return;
    const at = cursorId ?? currentId;
    const index = at ? order.findIndex((c) => c.id === at) : -1;
    if ((e.key === 'Enter' || e.key === 'F2') && index >= 0) {
      e.preventDefault();
      if (e.key === 'Enter') setCurrentChapter(order[index].id);
      else setRenaming(order[index].id);
      return;
    }
    const page = Math.max(1, Math.floor(e.currentTarget.clientHeight / ROW_HEIGHT) - 1);
    const next = moveCursor(e.key, index, order.length, page);
    if (next === null) return;
    e.preventDefault();
    setCursorId(order[next].id);
    scrollToRow(order[next].id);
  };
  const shownCursor = cursorId ?? currentId;
  // The rows' handlers read the drop target through a ref, so they stay
  // the same functions while a drag moves it.
  const targetRef = useRef<DropTarget | null>(null);
  targetRef.current = target;
  const dragged = dragId ? chapters.find((c) => c.id === dragId) : undefined;
  const hasVolumes = volumes.length > 0;
  const clearDrag = useCallback(() => {
    setDragId(null);
    setTarget(null);
  }, []);
  const events = useMemo<RowEvents>(
    () => ({
      dragStart: (e, id) => {
        e.dataTransfer.setData(CHAPTER_MIME, id);
        e.dataTransfer.effectAllowed = 'move';
        setDragId(id);
      },
      dragEnd: clearDrag,
      dragOver: (e, t) => {
        if (!isChapterDrag(e)) return;
        e.preventDefault();
        e.stopPropagation();
        const cur = targetRef.current;
        if (!cur || cur.volumeId !== t.volumeId || cur.beforeId !== t.beforeId) setTarget(t);
      },
      select: (id) => setCurrentChapter(id),
      rename: setRenaming,
      remove: (id) => void deleteChapter(id),
    }),
    [clearDrag],
  );

  const rowState: RowState = { hasVolumes, currentId, cursorId: shownCursor, dragId, dragged, target, renaming, events };
  // Whatever may move a group's block within the list: the blocks measure again.
  const layout = useMemo(() => ({ groups, collapsed, filtering }), [groups, collapsed, filtering]);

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
        <span>章节（{allChapters.length}）</span>
        <span className="qn-row">
          <button type="button" className="qn-btn" title="新建一卷（可在下方把章节拖入）" onClick={() => void newVolume()}>
            新卷
          </button>
          <button type="button" className="qn-btn qn-btn-primary" title="新建未分卷章节" onClick={() => void newChapter(null)}>
            新章
          </button>
        </span>
      </div>
      <div className="qn-chapters-totals qn-muted qn-small" data-testid="book-totals">
        全书 {formatWords(sumWords(allChapters))}
        {today !== null ? ` · 今日 +${today.toLocaleString('zh-CN')} 字` : ''}
      </div>
      <ListFilter
        value={filter}
        onChange={setFilter}
        onOpen={() => {
          const c = bestMatch(allChapters, filter);
          if (c) setCurrentChapter(c.id);
        }}
      />
      {filtering ? (
        <div className="qn-muted qn-small qn-chapters-filter-note" data-testid="filter-note">
          {chapters.length ? `筛出 ${chapters.length} 章` : '没有符合的章节'}
        </div>
      ) : null}
      <div
        className="qn-chapters-body"
        ref={bodyRef}
        role="listbox"
        aria-label="章节列表"
        tabIndex={0}
        aria-activedescendant={shownCursor && order.some((c) => c.id === shownCursor) ? rowDomId(shownCursor) : undefined}
        onKeyDown={onListKey}
      >
        {groups.map((g) => {
          const key = groupKey(g);
          const open = filtering || !collapsed.has(key);
          const targeted = target !== null && target.volumeId === g.volumeId && dragId !== null;
          const foreign = dragged !== undefined && (dragged.volume_id ?? null) !== g.volumeId;
          return (
            <section
              key={key}
              className={`qn-group${targeted ? ' qn-group-target' : ''}`}
              data-testid={`group-${g.lead ? 'lead' : (g.title ?? 'none')}`}
              onDragOver={(e) => {
                if (!isChapterDrag(e)) return;
                e.preventDefault();
                const end = g.endBeforeId ?? null;
                if (!target || target.volumeId !== g.volumeId || (target.beforeId === null) !== (end === null)) {
                  setTarget({ volumeId: g.volumeId, beforeId: end });
                }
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
                  <span className="qn-muted qn-small" title="本卷章数与字数">
                    {g.chapters.length} 章 · {formatWords(sumWords(g.chapters))}
                  </span>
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
              {open && g.chapters.length > 0 ? <GroupRows g={g} rowKey={key} layout={layout} st={rowState} /> : null}
            </section>
          );
        })}
      </div>
      {day ? <GoalFooter day={day} /> : null}
    </div>
  );
}
