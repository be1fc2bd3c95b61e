// The writing workbench (route /workspace): chapter list, chapter editor
// and generation panel; in focus mode the editor alone. The side columns
// fold to a narrow rail and resize by their handles (remembered with the
// room prefs, as is the theme of the whole room); in a window too narrow
// for them and a text column of about 30 字 a line they narrow and fold
// first (roomFit). Keys while shown:
// Ctrl+Enter generates the current chapter; Escape stops the generation,
// else the rewrite, else leaves focus mode (never while a dialog or the find
// bar is open, and never for the Escape that ends an input composition).
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { isDialogOpen } from '../../../shared/dialogs';
import { isPlainEscape } from '../../../shared/keys';
import { EmptyState } from '../../../shared/EmptyState';
import { openModalCount } from '../../../shared/Modal';
import { isTaskRunning } from '../../../shared/tasks';
import { toast } from '../../../shared/toasts';
import { useBook } from '../../../shared/book';
import { getActiveProvider } from '../../../shared/models';
import { ChapterEditor } from './editor/ChapterEditor';
import { ChapterList } from './list/ChapterList';
import { GenerationPanel } from './panel/GenerationPanel';
import { startGeneration, stopTask } from '../store/generationActions';
import { closeSearch, searchUi } from '../../../shared/searchUi';
import { installPipelineSync } from '../store/pipelineStore';
import { fitColumns, textColumnMin } from '../store/roomFit';
import { LIMITS, ROOM_DEFAULTS, setRoomPrefs, useRoom } from '../store/roomPrefs';
import { Splitter } from './Splitter';
import { setFocusMode, workbenchUi } from '../store/workbenchUi';
import './workbench.css';

function useWorkbenchKeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key === 'Enter' && !e.isComposing) {
        const chapterId = useBook.getState().currentChapterId;
        if (chapterId && getActiveProvider()) {
          e.preventDefault();
          void startGeneration(chapterId);
        }
        return;
      }
      if (!isPlainEscape(e)) return;
      if (isDialogOpen() || openModalCount() > 0 || workbenchUi.getState().findOpen) return;
      if (searchUi.getState().open) {
        closeSearch();
        return;
      }
      if (isTaskRunning('generation')) {
        void stopTask('generation');
        toast('已停止生成', 'info');
      } else if (isTaskRunning('rewrite')) {
        void stopTask('rewrite');
      } else if (workbenchUi.getState().focusMode) {
        setFocusMode(false);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

/** The workbench's width, followed as the window changes. */
function useWidth(ref: React.RefObject<HTMLDivElement | null>, on: boolean): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref, on]);
  return width;
}

// The panel is drawn a little narrower than it can be dragged before it folds.
const PANEL_MIN = 240;

// The columns' own widths before the author drags them (narrower in small windows).
const ownWidths = (windowWidth: number) => (windowWidth <= 1365 ? { list: 230, panel: 300 } : { list: 260, panel: 340 });

/** The writing room; `searchDrawer` is the book search drawn over it (its Ctrl+Shift+F with it). */
export function WorkbenchPage({ searchDrawer }: { searchDrawer?: ReactNode }) {
  const book = useBook((s) => s.projects.find((p) => p.id === s.currentProjectId)?.title ?? null);
  const chapterId = useBook((s) => (s.chapters.some((c) => c.id === s.currentChapterId) ? s.currentChapterId : null));
  const focusMode = workbenchUi((s) => s.focusMode);
  const room = useRoom();
  const listRef = useRef<HTMLDivElement>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  // A rail the window folded, opened by the author: the other column gives way instead.
  const [keepOpen, setKeepOpen] = useState<'list' | 'panel' | null>(null);
  const total = useWidth(rootRef, Boolean(book) && !focusMode);
  const own = ownWidths(window.innerWidth);
  const fit = fitColumns(
    total,
    textColumnMin(room.fontSize),
    { want: room.listWidth || own.list, min: LIMITS.listWidth[0], folded: room.listFolded },
    { want: room.panelWidth || own.panel, min: PANEL_MIN, folded: room.panelFolded },
    keepOpen,
  );
  const openRail = (col: 'list' | 'panel') => {
    setKeepOpen(col);
    setRoomPrefs(col === 'list' ? { listFolded: false } : { panelFolded: false });
  };
  useWorkbenchKeys();
  // The jobs' state is followed while the workbench is shown, panel folded or not.
  useEffect(() => installPipelineSync(), []);
  const theme = `qn-theme-${room.theme}`;

  if (focusMode) {
    return (
      <div className={`qn-workbench qn-focus ${theme}`}>
        {chapterId ? <ChapterEditor key="editor" chapterId={chapterId} /> : <EmptyState text="选择章节后进入专注模式" />}
      </div>
    );
  }
  if (!book) return <EmptyState text="请先在左上角选择或创建一个项目" />;
  return (
    <div className={`qn-workbench ${theme}`} ref={rootRef}>
      {fit.list === null ? (
        <button type="button" className="qn-fold-rail" aria-label="展开章节列表" title="展开章节列表" onClick={() => openRail('list')}>
          <span>›</span>
          <span className="qn-fold-rail-text">章节</span>
        </button>
      ) : (
        <>
          <div className="qn-wb-left" ref={listRef} style={{ width: fit.list }}>
            <div className="qn-wb-book">
              <span data-testid="book-title">{book}</span>
              <button type="button" className="qn-icon-btn" aria-label="收起章节列表" title="收起章节列表" onClick={() => setRoomPrefs({ listFolded: true })}>
                ‹
              </button>
            </div>
            <ChapterList />
          </div>
          <Splitter
            label="章节列表宽度"
            width={() => listRef.current?.getBoundingClientRect().width ?? 240}
            direction={1}
            setWidth={(w) => setRoomPrefs({ listWidth: w })}
            reset={() => setRoomPrefs({ listWidth: ROOM_DEFAULTS.listWidth })}
          />
        </>
      )}
      <div className="qn-wb-center">
        {chapterId ? <ChapterEditor key="editor" chapterId={chapterId} /> : <EmptyState text="选择左侧章节，或新建一章开始创作" />}
      </div>
      {fit.panel === null ? (
        <button type="button" className="qn-fold-rail" aria-label="展开 AI 面板" title="展开 AI 面板" onClick={() => openRail('panel')}>
          <span>‹</span>
          <span className="qn-fold-rail-text">AI 生成</span>
        </button>
      ) : (
        <>
          <Splitter
            label="AI 面板宽度"
            width={() => (document.querySelector('.qn-panel')?.getBoundingClientRect().width ?? 320)}
            direction={-1}
            setWidth={(w) => setRoomPrefs({ panelWidth: w })}
            reset={() => setRoomPrefs({ panelWidth: ROOM_DEFAULTS.panelWidth })}
          />
          <GenerationPanel chapterId={chapterId} width={fit.panel} fold={() => setRoomPrefs({ panelFolded: true })} />
        </>
      )}
      {searchDrawer}
    </div>
  );
}
