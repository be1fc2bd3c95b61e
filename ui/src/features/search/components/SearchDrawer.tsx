// The book search drawer (Ctrl+Shift+F or the list's "搜索" button): the
// book's text and titles, or the story bible, searched as the author types.
// A chapter hit opens the chapter with the words selected; a bible hit opens
// the entry on its page. The book tab also replaces across the book: a
// preview of every chapter it changes, then "全部替换" (each changed chapter
// is kept as a snapshot first) and one undo.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { showConfirm } from '../../../shared/dialogs';
import { isModKey, isPlainEnter, isPlainEscape } from '../../../shared/keys';
import { setBase } from '../../../shared/revisions';
import { toast } from '../../../shared/toasts';
import { requestEntry } from '../../../shared/entryRequest';
import { refreshChapters, setCurrentChapter, useBook } from '../../../shared/book';
import { chapterReload, requestRange } from '../../../shared/editorEvents';
import { noteSeen, saver } from '../../../shared/saver';
import {
  applyReplace,
  catchUpIndex,
  groupHits,
  previewReplace,
  searchBible,
  searchBook,
  undoReplace,
  type BibleHit,
  type BookHit,
  type BookSearchResult,
  type ReplacePreview,
  type Snippet,
} from '../api';
import { closeSearch, openSearch, searchUi } from '../../../shared/searchUi';
import './search.css';
import { readChapter } from '../../../shared/chapters';

const KIND_LABEL: Record<BibleHit['kind'], string> = { character: '人物', world: '世界观', foreshadowing: '伏笔' };
const KIND_PATH: Record<BibleHit['kind'], string> = { character: '/characters', world: '/world', foreshadowing: '/foreshadow' };

function Marked({ s }: { s: Snippet }) {
  return (
    <span className="qn-search-snippet">
      {s.before}
      <mark>{s.match}</mark>
      {s.after}
    </span>
  );
}

/** "第N章 title", or the title alone when it already names the chapter ("第十二章 夜雨"). */
const chapterLabel = (seqNo: number, title: string) => (/^第.+章/.test(title) ? title : `第${seqNo}章 ${title}`.trim());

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

/** The open chapter's editor shows what a replace or its undo wrote, on the new revision. */
async function reloadOpenChapter(changed: string[]): Promise<void> {
  const open = useBook.getState().currentChapterId;
  if (!open || !changed.includes(open)) return;
  const row = await readChapter(open).catch(() => null);
  if (!row) return;
  setBase('chapter', open, row.revision);
  noteSeen(open, row);
  chapterReload.emit({ chapterId: open, row });
}

async function savePending(): Promise<void> {
  const open = useBook.getState().currentChapterId;
  if (open) await saver.flushAndWait(open);
}

function openHit(h: BookHit): void {
  if (h.field === 'content') requestRange({ chapterId: h.chapterId, start: h.position, end: h.position + h.length });
  if (useBook.getState().currentChapterId !== h.chapterId) setCurrentChapter(h.chapterId);
}

function BookResults({ result }: { result: BookSearchResult }) {
  const groups = groupHits(result.hits);
  return (
    <div className="qn-search-results" data-testid="search-results">
      {groups.map((g) => (
        <section key={g.chapterId} className="qn-search-group">
          <div className="qn-search-group-head">
            <span className="qn-search-chapter">{chapterLabel(g.seqNo, g.title)}</span>
            {g.volumeTitle ? <span className="qn-muted qn-small">{g.volumeTitle}</span> : null}
            <span className="qn-spacer" />
            <span className="qn-muted qn-small">{g.hits.length} 处</span>
          </div>
          {g.hits.map((h) => (
            <button
              type="button"
              key={`${h.field}:${h.position}`}
              className="qn-search-hit"
              data-testid="search-hit"
              title={h.field === 'title' ? '打开本章（标题中的匹配）' : '打开本章并定位到此处'}
              onClick={() => openHit(h)}
            >
              {h.field === 'title' ? <span className="qn-badge qn-badge-grey">标题</span> : null}
              <Marked s={h} />
            </button>
          ))}
        </section>
      ))}
    </div>
  );
}

function ReplacePanel({
  preview,
  query,
  replacement,
  onApply,
  onCancel,
  busy,
}: {
  preview: ReplacePreview;
  query: string;
  replacement: string;
  onApply: () => void;
  onCancel: () => void;
  busy: boolean;
}) {
  return (
    <div className="qn-search-results" data-testid="replace-preview">
      <div className="qn-search-note">
        将把 {preview.chapters.length} 章中的 {preview.total} 处「{query}」替换为「{replacement || '（空）'}」。替换前各章正文会自动保存为快照“全书替换前”。
      </div>
      <div className="qn-row qn-search-actions">
        <button type="button" className="qn-btn qn-btn-primary" disabled={busy || preview.total === 0} onClick={onApply}>
          全部替换
        </button>
        <button type="button" className="qn-btn" disabled={busy} onClick={onCancel}>
          取消
        </button>
      </div>
      {preview.chapters.map((c) => (
        <section key={c.chapterId} className="qn-search-group" data-testid="replace-chapter">
          <div className="qn-search-group-head">
            <span className="qn-search-chapter">{chapterLabel(c.seqNo, c.title)}</span>
            <span className="qn-spacer" />
            <span className="qn-muted qn-small">{c.count} 处</span>
          </div>
          {c.samples.map((s) => (
            <div key={`${s.field}:${s.position}`} className="qn-search-hit qn-search-sample">
              <Marked s={s} />
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}

function BibleResults({ hits }: { hits: BibleHit[] }) {
  const navigate = useNavigate();
  return (
    <div className="qn-search-results" data-testid="bible-results">
      {hits.map((h) => (
        <button
          type="button"
          key={`${h.kind}:${h.id}`}
          className="qn-search-hit"
          data-testid="bible-hit"
          title="打开该条目"
          onClick={() => {
            requestEntry(h.kind, h.id);
            closeSearch();
            navigate(KIND_PATH[h.kind]);
          }}
        >
          <span className="qn-search-group-head">
            <span className="qn-badge qn-badge-grey">{KIND_LABEL[h.kind]}</span>
            <span className="qn-search-chapter">{h.name || '（未命名）'}</span>
            <span className="qn-spacer" />
            <span className="qn-muted qn-small">
              {h.fieldLabel} · {h.count} 处
            </span>
          </span>
          <Marked s={h} />
        </button>
      ))}
    </div>
  );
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
  const [preview, setPreview] = useState<ReplacePreview | null>(null);
  const [busy, setBusy] = useState(false);
  const [undoable, setUndoable] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const asked = useRef(0);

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
    setPreview(null);
    setUndoable(null);
  }, [projectId]);

  const run = useCallback(async () => {
    const n = ++asked.current;
    setPreview(null);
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
  }, [projectId, query, tab]);

  // Searches a moment after the author stops typing.
  useEffect(() => {
    if (!open) return;
    const t = setTimeout(() => void run(), 250);
    return () => clearTimeout(t);
  }, [open, run]);

  if (!open) return null;

  const startPreview = async () => {
    if (!projectId || !query) return;
    setBusy(true);
    try {
      await savePending();
      setPreview(await previewReplace(projectId, query));
    } catch {
      // the bridge has shown it
    } finally {
      setBusy(false);
    }
  };

  const apply = async () => {
    if (!projectId || !preview) return;
    setBusy(true);
    try {
      await savePending();
      const done = await applyReplace(projectId, query, replacement, preview);
      const changed = done.chapters.map((c) => c.chapterId);
      await reloadOpenChapter(changed);
      await refreshChapters();
      setPreview(null);
      setUndoable(`已替换 ${done.total} 处（${changed.length} 章）`);
      toast(`已替换 ${done.total} 处`);
      await run();
    } catch {
      // the bridge has shown it; nothing was written
    } finally {
      setBusy(false);
    }
  };

  const undo = async () => {
    if (!projectId) return;
    if (!(await showConfirm('撤销刚才的全书替换？被替换的各章将恢复为替换前的正文。'))) return;
    setBusy(true);
    try {
      await savePending();
      const r = await undoReplace(projectId);
      await reloadOpenChapter(r.chapters.map((c) => c.chapterId));
      await refreshChapters();
      setUndoable(null);
      toast(`已撤销全书替换（${r.chapters.length} 章）`);
      await run();
    } catch {
      // the bridge has shown it
    } finally {
      setBusy(false);
    }
  };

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
          onApply={() => {
            void apply();
          }}
          onCancel={() => setPreview(null)}
        />
      ) : tab === 'book' ? (
        book ? <BookResults result={book} /> : null
      ) : bible ? (
        <BibleResults hits={bible} />
      ) : null}
    </aside>
  );
}
