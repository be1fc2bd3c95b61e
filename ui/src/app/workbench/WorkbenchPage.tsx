// The writing workbench (route /workspace): chapter list, chapter editor
// and generation panel; in focus mode the editor alone. Keys while shown:
// Ctrl+Enter generates the current chapter; Escape stops the generation,
// else the rewrite, else leaves focus mode (never while a dialog or the find
// bar is open, and never for the Escape that ends an input composition).
import { useEffect } from 'react';
import { isDialogOpen } from '../../shared/dialogs';
import { isPlainEscape } from '../../shared/keys';
import { EmptyState } from '../../shared/EmptyState';
import { openModalCount } from '../../shared/Modal';
import { isTaskRunning } from '../../shared/tasks';
import { toast } from '../../shared/toasts';
import { getActiveProvider, setFocusMode, useApp } from '../store';
import { ChapterEditor } from './editor/ChapterEditor';
import { ChapterList } from './list/ChapterList';
import { GenerationPanel } from './panel/GenerationPanel';
import { startGeneration, stopTask } from './panel/generationActions';
import { SearchDrawer, useSearchShortcut } from './search/SearchDrawer';
import { closeSearch, searchUi } from './search/searchUi';
import { workbenchUi } from './workbenchUi';
import './workbench.css';

function useWorkbenchKeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key === 'Enter' && !e.isComposing) {
        const s = useApp.getState();
        if (s.currentChapterId && getActiveProvider(s)) {
          e.preventDefault();
          void startGeneration(s.currentChapterId);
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
      } else if (useApp.getState().focusMode) {
        setFocusMode(false);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

export function WorkbenchPage() {
  const book = useApp((s) => s.projects.find((p) => p.id === s.currentProjectId)?.title ?? null);
  const chapterId = useApp((s) => (s.chapters.some((c) => c.id === s.currentChapterId) ? s.currentChapterId : null));
  const focusMode = useApp((s) => s.focusMode);
  useWorkbenchKeys();
  useSearchShortcut();

  if (focusMode) {
    return (
      <div className="qn-workbench qn-focus">
        {chapterId ? <ChapterEditor key="editor" chapterId={chapterId} /> : <EmptyState text="选择章节后进入专注模式" />}
      </div>
    );
  }
  if (!book) return <EmptyState text="请先在左上角选择或创建一个项目" />;
  return (
    <div className="qn-workbench">
      <div className="qn-wb-left">
        <div className="qn-wb-book" data-testid="book-title">
          {book}
        </div>
        <ChapterList />
      </div>
      <div className="qn-wb-center">
        {chapterId ? <ChapterEditor key="editor" chapterId={chapterId} /> : <EmptyState text="选择左侧章节，或新建一章开始创作" />}
      </div>
      <GenerationPanel chapterId={chapterId} />
      <SearchDrawer />
    </div>
  );
}
