// The chapter editor: title, the two outline fields, the text with
// autosave, find and replace, the selection toolbar, sensitive-word
// warnings and the finalise buttons.
//
// The editor keeps its own copies of the fields; the store's chapter list
// refreshing never reloads them. Edits go through the shared autosave
// (saver.ts), keyed by chapter, so switching chapters mid-typing writes each
// edit to its own chapter. Texts pushed from outside (a generated text
// applied, a rollback, a rewrite) replace the text and drop its pending
// edit.
//
// The text area grows with its text inside one scroll area, so a generated
// block not yet accepted can follow the text in the same scroll; a rewrite
// waiting for a decision is shown in place of its selection instead. The
// look (font, size, line height, width, indent) comes from the room prefs.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../../../shared/bridge';
import { registerReloader } from '../../../shared/reload';
import { baseOf, setBase, withBase } from '../../../shared/revisions';
import { countWords } from '../../../shared/countWords';
import { formatTimestamp } from '../../../shared/format';
import { isModKey } from '../../../shared/keys';
import { toast } from '../../../shared/toasts';
import { useTasks } from '../../../shared/tasks';
import { hitButtonText, scanSensitive, type SensitiveWord } from '../../../bible/sensitive/scan';
import { loadChapter, refreshChapters, setFocusMode, useApp } from '../../store';
import { CHAPTER_MIME } from '../list/dragData';
import { refreshPipeline, usePipeline } from '../panel/pipelineStore';
import { notePlace, takeResumePlace } from '../resume';
import { FONT_STACKS, setRoomPrefs, useRoom } from '../roomPrefs';
import { workbenchUi } from '../workbenchUi';
import { ComfortMenu } from './ComfortMenu';
import type { ChapterField } from './autosave';
import { chapterReload, contentPush, locateRequest, rangeRequest, takeRange, titlePush } from './editorEvents';
import { FinaliseButtons } from './FinaliseButtons';
import { FindBar } from './FindBar';
import { OUTLINE_DEFAULT, OutlineArea, OutlineFolded, outlineShownAtFirst } from './OutlineArea';
import { locateIn, pendingGeneration } from './pending';
import { PendingGenerationBlock } from './PendingBlock';
import { RewriteInPlace } from './RewriteInPlace';
import { noteSeen, saver, setEditorTextSource, useSaveTick } from './saver';
import { fitTextArea, scrollAndSelect } from './scroll';
import { SelectionToolbar } from './SelectionToolbar';

interface Fields {
  /** The chapter these copies belong to (they lag a switch by one render). */
  id: string;
  title: string;
  outline: string;
  key_details: string;
  content: string;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** The text 400 ms after the last change: what the sensitive-word scan reads. */
function useLagging(text: string, ms: number): string {
  const [lagging, setLagging] = useState(text);
  useEffect(() => {
    const t = setTimeout(() => setLagging(text), ms);
    return () => clearTimeout(t);
  }, [text, ms]);
  return lagging;
}

/**
 * The text as it stood when typing last paused for `ms`; a new `key` (the
 * chapter opened, a text pushed from outside) gives the text at once.
 */
function useSettled(text: string, ms: number, key: string): string {
  const [settled, setSettled] = useState({ key, text });
  useEffect(() => {
    const t = setTimeout(() => setSettled({ key, text }), ms);
    return () => clearTimeout(t);
  }, [text, ms, key]);
  return settled.key === key ? settled.text : text;
}

export function ChapterEditor({ chapterId }: { chapterId: string }) {
  const projectId = useApp((s) => s.currentProjectId);
  const head = useApp((s) => s.chapters.find((c) => c.id === chapterId));
  const words = useApp((s) => s.sensitiveWords) as unknown as SensitiveWord[];
  const focusMode = useApp((s) => s.focusMode);
  useSaveTick((s) => s.tick);
  const rewriteRunning = useTasks((s) => s.byKind.rewrite?.status === 'running');
  const rewriteHere = usePipeline((s) => {
    const r = s.rewrite;
    return Boolean(r && r.chapterId === chapterId && !r.error && !r.hidden && r.range && (r.running || r.hasResult));
  });
  const room = useRoom();

  const [fields, setFields] = useState<Fields | null>(null);
  const [failed, setFailed] = useState(false);
  const [pushedAt, setPushedAt] = useState<number | null>(null);
  const [openedAt, setOpenedAt] = useState(0);
  const [applying, setApplying] = useState(false);
  // Until the author chooses, the outline opens or folds by the window's height at opening.
  const [outlineByWindow] = useState(() => outlineShownAtFirst(window.innerHeight));
  const outlineShown = room.outlineShown ?? outlineByWindow;
  const setOutlineShown = (on: boolean) => setRoomPrefs({ outlineShown: on });
  const [pendingMark, setPendingMark] = useState<[number, number] | null>(null);
  const [outlineHeight, setOutlineHeight] = useState(OUTLINE_DEFAULT);
  const [findOpen, setFindOpen] = useState(false);
  const [findFocus, setFindFocus] = useState(0);
  const [toolbar, setToolbar] = useState<{ left: number; top: number; selected: number; key: number } | null>(null);
  const fieldsRef = useRef<Fields | null>(null);
  fieldsRef.current = fields;
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  // Whether the view keeps the end of the text in sight (the author has
  // not scrolled away from it): a streaming block then stays followed.
  const atEnd = useRef(true);
  // The stream is not followed while the author types (the caret stays in view).
  const lastKeyAt = useRef(0);
  const following = useCallback(() => atEnd.current && Date.now() - lastKeyAt.current > 1500, []);
  const scrollToEnd = useCallback(() => {
    const el = scrollRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, []);
  // The last pointer position over the text; none until the pointer has been there.
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const hitCounter = useRef(0);

  // Load the chapter (its pending edits, e.g. of a failed write, on top).
  // The revision read becomes the base of this page's writes, unless edits
  // typed on an earlier read are still pending: those rest on that read,
  // and writing them is checked against it.
  const loadFields = useCallback(async (isLive: () => boolean) => {
    const row = await loadChapter(chapterId);
    if (!isLive()) return;
    if (!row) {
      setFailed(true);
      return;
    }
    const p = saver.pendingPatch(chapterId) ?? {};
    if (!saver.pendingPatch(chapterId) || baseOf('chapter', chapterId) === undefined) {
      setBase('chapter', chapterId, row.revision);
      noteSeen(chapterId, row);
    }
    setFields({
      id: chapterId,
      title: p.title ?? str(row.title),
      outline: p.outline ?? str(row.outline),
      key_details: p.key_details ?? str(row.key_details),
      content: p.content ?? str(row.content),
    });
  }, [chapterId]);

  useEffect(() => {
    let live = true;
    setFields(null);
    setFailed(false);
    setPushedAt(null);
    setOpenedAt(Date.now());
    setToolbar(null);
    setPendingMark(null);
    hitCounter.current = 0;
    loadFields(() => live).catch(() => live && setFailed(true));
    setEditorTextSource({ chapterId, get: () => (fieldsRef.current?.id === chapterId ? fieldsRef.current.content : '') });
    const offReload = registerReloader(() => loadFields(() => live));
    return () => {
      live = false;
      offReload();
      setEditorTextSource(null);
      saver.flush();
    };
  }, [chapterId, loadFields]);

  useEffect(() => workbenchUi.setState({ findOpen }), [findOpen]);
  useEffect(() => () => workbenchUi.setState({ findOpen: false }), []);

  const change = useCallback(
    (field: ChapterField, value: string) => {
      setFields((f) => (f && f.id === chapterId ? { ...f, [field]: value } : f));
      saver.change(chapterId, field, value);
    },
    [chapterId],
  );

  const select = useCallback((start: number, end: number) => {
    if (areaRef.current) scrollAndSelect(areaRef.current, start, end);
  }, []);

  // Events from the panel and the chapter list.
  useEffect(() => {
    const offs = [
      contentPush.on(({ chapterId: id, text }) => {
        if (id !== chapterId) return;
        saver.dropField(id, 'content');
        setFields((f) => (f && f.id === id ? { ...f, content: text } : f));
        setPushedAt(Date.now());
      }),
      chapterReload.on(({ chapterId: id, row }) => {
        if (id !== chapterId) return;
        setFields((f) =>
          f && f.id === id
            ? { id, title: str(row.title), outline: str(row.outline), key_details: str(row.key_details), content: str(row.content) }
            : f,
        );
        setPushedAt(Date.now());
      }),
      titlePush.on(({ chapterId: id, title }) => {
        if (id === chapterId) setFields((f) => (f && f.id === id ? { ...f, title } : f));
      }),
      locateRequest.on(({ phrase }) => {
        const text = fieldsRef.current?.id === chapterId ? fieldsRef.current.content : '';
        const inText = locateIn(text, phrase);
        if (inText) {
          setPendingMark(null);
          select(inText[0], inText[1]);
          return;
        }
        // Not in the text: perhaps in the generated block not yet accepted.
        const st = useApp.getState();
        const p = pendingGeneration(usePipeline.getState().generation, useTasks.getState().byKind.generation, st.currentProjectId, chapterId);
        const inPending = p && p.key !== workbenchUi.getState().dismissedGeneration ? locateIn(p.text, phrase) : null;
        if (inPending) setPendingMark([...inPending]);
        else toast('未在当前正文中找到该位置片段', 'info');
      }),
    ];
    return () => offs.forEach((f) => f());
  }, [chapterId, select]);

  // Ctrl+F / Cmd+F opens the find bar (with Shift: the book search).
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isModKey(e, 'f') || e.altKey || e.shiftKey) return;
      e.preventDefault();
      setFindOpen(true);
      setFindFocus((n) => n + 1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // A press outside the toolbar and the text area closes the toolbar.
  useEffect(() => {
    if (!toolbar) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (areaRef.current?.contains(t) || (t instanceof Element && t.closest('.qn-seltool'))) return;
      setToolbar(null);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [toolbar]);

  // The rewrite result, applied once per press of "替换到正文选区", and only
  // to the chapter it was made from (it waits until that chapter is shown).
  const applyTick = usePipeline((s) => s.applyTick);
  const rewriteChapter = usePipeline((s) => s.rewrite?.chapterId ?? null);
  // Only once this chapter's own text is loaded: never another chapter's.
  const loaded = fields !== null && fields.id === chapterId;
  // A range asked for this chapter (a search hit), once its text is shown.
  useEffect(() => {
    if (!loaded) return;
    const pending = takeRange(chapterId);
    if (pending) select(pending.start, pending.end);
    return rangeRequest.on((r) => {
      if (r.chapterId === chapterId && takeRange(chapterId)) select(r.start, r.end);
    });
  }, [loaded, chapterId, select]);
  useEffect(() => {
    const st = usePipeline.getState();
    if (!loaded || !projectId || st.applyTick <= st.appliedTick) return;
    if (!st.rewrite?.hasResult || st.rewrite.chapterId !== chapterId) return;
    usePipeline.setState({ appliedTick: st.applyTick });
    setApplying(true);
    void (async () => {
      try {
        await saver.flushAndWait(chapterId);
        const own = fieldsRef.current;
        if (!own || own.id !== chapterId) return;
        const r = await invoke(
          'apply_rewrite',
          withBase({ projectId, chapterId, content: own.content }, baseOf('chapter', chapterId)),
          { failure: '替换失败' },
        );
        setBase('chapter', chapterId, r.chapter?.revision);
        if (r.chapter) noteSeen(chapterId, r.chapter);
        saver.dropField(chapterId, 'content');
        setFields((f) => (f && f.id === chapterId ? { ...f, content: r.content } : f));
        setPushedAt(Date.now());
        requestAnimationFrame(() => select(r.range.start, r.range.end));
        void refreshChapters();
      } catch {
        // Shown by the bridge ("替换失败：…"); the result stays for another try.
      } finally {
        setApplying(false);
        void refreshPipeline();
      }
    })();
  }, [applyTick, rewriteChapter, loaded, chapterId, projectId, select]);

  const text = fields?.content ?? '';
  const scanText = useLagging(text, 400);
  const hits = useMemo(() => scanSensitive(scanText, words), [scanText, words]);
  const hitText = useMemo(() => (hits.length > 0 ? hitButtonText(hits) : null), [hits]);
  // Counted once typing pauses (a quarter second): a keystroke's frame
  // holds one render of the editor, not a second one to count 30,000 字.
  const countedText = useSettled(text, 250, `${fields?.id ?? ''}:${pushedAt ?? ''}`);
  const wordCount = useMemo(() => countWords(countedText), [countedText]);

  // The text area as tall as its text (grown at once, shrunk a moment after
  // the last change), and again whenever the column's width or the type changes.
  useLayoutEffect(() => {
    if (areaRef.current) fitTextArea(areaRef.current, false);
    const t = setTimeout(() => areaRef.current && fitTextArea(areaRef.current, true), 300);
    return () => clearTimeout(t);
  }, [text, loaded, rewriteHere]);
  useLayoutEffect(() => {
    if (areaRef.current) fitTextArea(areaRef.current, true);
  }, [room.fontFamily, room.fontSize, room.lineHeight, room.textWidth, room.indent, outlineShown, findOpen]);
  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let w = el.clientWidth;
    const ro = new ResizeObserver(() => {
      if (el.clientWidth !== w && areaRef.current) fitTextArea(areaRef.current, true);
      w = el.clientWidth;
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [loaded]);

  // The place of the last session, once, when this chapter's text is shown.
  useLayoutEffect(() => {
    if (!loaded) return;
    const place = takeResumePlace(chapterId);
    const area = areaRef.current;
    if (!place || !area) return;
    fitTextArea(area, true);
    const at = Math.min(place.cursor, area.value.length);
    area.focus({ preventScroll: true });
    area.setSelectionRange(at, at);
    if (scrollRef.current) scrollRef.current.scrollTop = place.scrollTop;
  }, [loaded, chapterId]);
  const rememberPlace = () => {
    const area = areaRef.current;
    if (area) notePlace(chapterId, area.selectionStart, scrollRef.current?.scrollTop ?? 0);
  };

  if (failed) return <div className="qn-empty-sub">读取章节失败</div>;
  if (!fields || fields.id !== chapterId) return <div className="qn-muted qn-editor-loading">加载中…</div>;

  const openToolbarAt = (x: number, y: number) => {
    const area = areaRef.current;
    if (!area) return;
    const selected = area.selectionEnd - area.selectionStart;
    if (selected <= 0) {
      setToolbar(null);
      return;
    }
    const left = Math.max(8, Math.min(x - 120, window.innerWidth - 420));
    const top = Math.min(y + 12, window.innerHeight - 48);
    setToolbar((t) => ({ left, top, selected, key: t && t.selected === selected ? t.key : Date.now() }));
  };

  const runRewrite = (mode: string, instruction: string) => {
    const area = areaRef.current;
    if (!area || !projectId) return;
    const start = area.selectionStart;
    const end = area.selectionEnd;
    if (end <= start) return;
    setToolbar(null);
    void invoke(
      'start_rewrite',
      { projectId, chapterId, mode, start, end, instruction, content: fields.content },
      { failure: '改写失败' },
    ).catch(() => undefined);
  };

  const jumpToHit = () => {
    if (hits.length === 0) return;
    const hit = hits[hitCounter.current++ % hits.length];
    const index = Math.max(0, Math.min(hit.index, text.length - hit.word.length));
    select(index, index + hit.word.length);
    openToolbarAtTop();
  };

  // Centred, 48 px below the top edge of the text's visible part (the text
  // area grows inside its scroll room, so its own top may be far above).
  const openToolbarAtTop = () => {
    const r = (scrollRef.current ?? areaRef.current)?.getBoundingClientRect();
    if (r) openToolbarAt(r.left + r.width / 2, Math.max(r.top, 0) + 48 - 12);
  };

  const snapshotBeforeReplace = async (before: string) => {
    if (!projectId) return;
    await invoke(
      'create_snapshot',
      { snap: { project_id: projectId, chapter_id: chapterId, label: `全部替换前（${countWords(before)} 字）`, content: before } },
      { quiet: true },
    ).catch(() => undefined);
  };

  const unsaved = saver.isUnsaved(chapterId);
  const savedAt = saver.lastSavedAt(chapterId);
  const shownSave = Math.max(savedAt && savedAt >= openedAt ? savedAt : 0, pushedAt ?? 0);
  const final = head?.status === 'final';
  const textStyle: React.CSSProperties = {
    fontFamily: FONT_STACKS[room.fontFamily],
    fontSize: room.fontSize,
    lineHeight: `${Math.round(room.fontSize * room.lineHeight)}px`,
  };
  const columnStyle: React.CSSProperties = room.textWidth > 0 ? { maxWidth: room.textWidth } : {};

  return (
    <div className="qn-editor">
      <div className="qn-editor-head">
        <input
          className="qn-editor-title"
          aria-label="章节标题"
          value={fields.title}
          onChange={(e) => change('title', e.target.value)}
          onBlur={() => saver.flush()}
        />
        <div className="qn-editor-meta">
          <span data-testid="word-count">{wordCount} 字</span>
          {unsaved ? (
            <span className="qn-unsaved" title="输入停顿后自动保存；Ctrl+S 立即保存">
              ● 未保存
            </span>
          ) : null}
          <span className="qn-muted">更新 {formatTimestamp(shownSave || head?.updated_at)}</span>
          {hitText ? (
            <button type="button" className="qn-hit-btn" title={hitText.title} onClick={jumpToHit}>
              {hitText.text}
            </button>
          ) : null}
          <span className="qn-spacer" />
          <button
            type="button"
            className="qn-btn"
            title={focusMode ? '退出专注模式（Esc）' : '隐藏两侧栏，进入纯写作视图（Ctrl+Shift+F）'}
            onClick={() => setFocusMode(!focusMode)}
          >
            {focusMode ? '退出专注' : '专注'}
          </button>
          <button type="button" className="qn-btn" onClick={() => setOutlineShown(!outlineShown)}>
            {outlineShown ? '收起细纲' : '细纲'}
          </button>
          <ComfortMenu />
          <FinaliseButtons chapterId={chapterId} title={fields.title} text={fields.content} final={final} />
        </div>
      </div>
      {outlineShown ? (
        <OutlineArea
          outline={fields.outline}
          keyDetails={fields.key_details}
          height={outlineHeight}
          setHeight={setOutlineHeight}
          change={change}
          flush={() => saver.flush()}
        />
      ) : (
        <OutlineFolded outline={fields.outline} keyDetails={fields.key_details} open={() => setOutlineShown(true)} />
      )}
      <div className="qn-text-wrap">
        {findOpen ? (
          <FindBar
            text={fields.content}
            select={select}
            setText={(t) => change('content', t)}
            snapshot={snapshotBeforeReplace}
            focusToken={findFocus}
            close={() => {
              setFindOpen(false);
              areaRef.current?.focus();
            }}
          />
        ) : null}
        <div
          ref={scrollRef}
          className="qn-text-scroll"
          data-testid="text-scroll"
          onScroll={(e) => {
            const el = e.currentTarget;
            atEnd.current = el.scrollTop + el.clientHeight >= el.scrollHeight - 48;
            rememberPlace();
          }}
        >
          <div className="qn-text-column" style={columnStyle}>
            {rewriteHere ? <RewriteInPlace chapterId={chapterId} content={fields.content} style={textStyle} /> : null}
            <textarea
              ref={areaRef}
              className={room.indent ? 'qn-text qn-text-indent' : 'qn-text'}
              style={rewriteHere ? { ...textStyle, display: 'none' } : textStyle}
              aria-label="正文"
              placeholder="在此直接写作，或在右侧用 AI 生成本章正文…"
              value={fields.content}
              readOnly={applying || rewriteHere}
              onChange={(e) => {
                lastKeyAt.current = Date.now();
                change('content', e.target.value);
              }}
              onBlur={() => saver.flush()}
              onSelect={rememberPlace}
              onMouseMove={(e) => (pointer.current = { x: e.clientX, y: e.clientY })}
              onMouseUp={(e) => openToolbarAt(e.clientX, e.clientY)}
              onKeyUp={() => (pointer.current ? openToolbarAt(pointer.current.x, pointer.current.y) : openToolbarAtTop())}
              onDragOver={(e) => {
                if (e.dataTransfer.types.includes(CHAPTER_MIME)) e.preventDefault();
              }}
              onDrop={(e) => {
                // A dragged chapter is never typed into the text.
                if (e.dataTransfer.types.includes(CHAPTER_MIME)) e.preventDefault();
              }}
            />
            <PendingGenerationBlock
              chapterId={chapterId}
              chapterEmpty={fields.content.trim() === ''}
              mark={pendingMark}
              following={following}
              scrollToEnd={scrollToEnd}
            />
          </div>
        </div>
      </div>
      {toolbar ? (
        <SelectionToolbar
          key={toolbar.key}
          left={toolbar.left}
          top={toolbar.top}
          selected={toolbar.selected}
          busy={rewriteRunning}
          run={runRewrite}
        />
      ) : null}
    </div>
  );
}
