// The book search drawer (Ctrl+Shift+F or the list's "搜索" button): the
// book's text and titles, or the story bible, searched as the author types.
// A chapter hit opens the chapter with the words selected; a bible hit opens
// the entry on its page. The book tab also replaces across the book: a
// preview of every chapter it changes, then "全部替换" (each changed chapter
// is kept as a snapshot first) and one undo.
//
// The results, the replace preview and the replace state (useReplace) each
// have their file.
import { useCallback, useEffect, useRef, useState } from 'react';
import { isModKey, isPlainEnter, isPlainEscape } from '../../../shared/keys';
import { toast } from '../../../shared/toasts';
import { useBook } from '../../../shared/book';
import { catchUpIndex, searchBible, searchBook, type BibleHit, type BookSearchResult } from '../api';
import { closeSearch, openSearch, searchUi } from '../../../shared/searchUi';
import './search.css';
import { BibleResults } from './BibleResults';
import { BookResults } from './BookResults';
import { ReplacePanel } from './ReplacePanel';
import { savePending, useReplace } from './useReplace';

/** Ctrl/Cmd+Shift+F opens the drawer on the book tab, from anywhere in the workbench. */
export function useSearchShortcut(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isModKey(e, 'f') || !e.shiftKey || e.altKey) return;
      e.preventDefault();
      openSearch('book');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

export function SearchDrawer() {
  useSearchShortcut();
  const { open, tab } = searchUi();
  const projectId = useBook((s) => s.currentProjectId);
  const [query, setQuery] = useState('');
  const [replacement, setReplacement] = useState('');
  const [showReplace, setShowReplace] = useState(false);
  const [book, setBook] = useState<BookSearchResult | null>(null);
  const [bible, setBible] = useState<BibleHit[] | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const asked = useRef(0);
  const runRef = useRef<() => Promise<void>>(async () => undefined);
  const { preview, clearPreview, busy, undoable, startPreview, apply, undo, left, setLeft } = useReplace(projectId, query, replacement, () =>
    runRef.current(),
  );

  useEffect(() => {
    if (!open) return;
    inputRef.current?.focus();
    inputRef.current?.select();
  }, [open, tab]);

  // While the workbench shows a book, chapters written outside the editor
  // (an import, an older file) are indexed in the background.
  useEffect(() => {
    if (!projectId) return;
    let live = true;
    void catchUpIndex(() => live);
    return () => {
      live = false;
    };
  }, [projectId]);

  useEffect(() => {
    setBook(null);
    setBible(null);
  }, [projectId]);

  const run = useCallback(async () => {
    const n = ++asked.current;
    clearPreview();
    if (!projectId || !query) {
      setBook(null);
      setBible(null);
      return;
    }
    try {
      if (tab === 'book') {
        await savePending();
        const r = await searchBook(projectId, query);
        if (n === asked.current) setBook(r);
      } else {
        const r = await searchBible(projectId, query);
        if (n === asked.current) setBible(r.hits);
      }
    } catch (e) {
      if (n === asked.current) toast(`搜索失败：${(e as Error).message}`, 'error');
    }
  }, [projectId, query, tab, clearPreview]);

  runRef.current = run;

  // Searches a moment after the author stops typing.
  useEffect(() => {
    if (!open) return;
    const t = setTimeout(() => void run(), 250);
    return () => clearTimeout(t);
  }, [open, run]);

  if (!open) return null;

  const status = (() => {
    if (!query) return '输入要查找的文字';
    if (tab === 'book') {
      if (!book) return '搜索中…';
      if (book.hits.length === 0) return '全书无结果';
      return `${book.chapters} 章中 ${book.hits.length} 处${book.truncated ? `（结果过多，仅列出前 ${book.hits.length} 处）` : ''}`;
    }
    if (!bible) return '搜索中…';
    return bible.length === 0 ? '设定中无结果' : `${bible.length} 个条目`;
  })();

  return (
    <aside className="qn-search-drawer" data-testid="search-drawer" aria-label="搜索">
      <div className="qn-search-head">
        <div className="qn-tabs">
          <button
            type="button"
            className={tab === 'book' ? 'on' : ''}
            onClick={() => searchUi.setState({ tab: 'book' })}
          >
            全书正文
          </button>
          <button
            type="button"
            className={tab === 'bible' ? 'on' : ''}
            onClick={() => searchUi.setState({ tab: 'bible' })}
          >
            人物与设定
          </button>
        </div>
        <span className="qn-spacer" />
        <button type="button" className="qn-icon-btn" title="关闭搜索（Esc）" onClick={closeSearch}>
          ✕
        </button>
      </div>
      <div className="qn-search-fields">
        <input
          ref={inputRef}
          className="qn-input"
          data-testid="search-input"
          placeholder={tab === 'book' ? '查找全书正文与章节标题' : '查找人物、世界观与伏笔'}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (isPlainEnter(e)) {
              e.preventDefault();
              void run();
            } else if (isPlainEscape(e)) {
              e.preventDefault();
              e.stopPropagation();
              closeSearch();
            }
          }}
        />
        {tab === 'book' ? (
          showReplace ? (
            <div className="qn-row">
              <input
                className="qn-input"
                data-testid="replace-input"
                placeholder="替换为"
                value={replacement}
                onChange={(e) => setReplacement(e.target.value)}
              />
              <button type="button" className="qn-btn" disabled={busy || !query} onClick={() => void startPreview()}>
                预览替换
              </button>
            </div>
          ) : (
            <button type="button" className="qn-link qn-small" onClick={() => setShowReplace(true)}>
              在全书中替换…
            </button>
          )
        ) : null}
      </div>
      <div className="qn-search-status qn-muted qn-small" data-testid="search-status">
        {status}
      </div>
      {undoable ? (
        <div className="qn-search-undo" data-testid="replace-done">
          <span>{undoable}，替换前的正文已存为快照</span>
          <button type="button" className="qn-btn" disabled={busy} onClick={() => void undo()}>
            撤销替换
          </button>
        </div>
      ) : null}
      {tab === 'book' && preview ? (
        <ReplacePanel
          preview={preview}
          query={query}
          replacement={replacement}
          busy={busy}
          left={left}
          setLeft={setLeft}
          onApply={() => {
            void apply();
          }}
          onCancel={clearPreview}
        />
      ) : tab === 'book' ? (
        book ? <BookResults result={book} /> : null
      ) : bible ? (
        <BibleResults hits={bible} />
      ) : null}
    </aside>
  );
}
