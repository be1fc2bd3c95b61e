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
// waiting for a decision, and a generated result the author reviews sentence
// by sentence, are shown in the text's place instead (the text area hidden). The
// look (font, size, line height, width, indent) comes from the room prefs.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { countWords } from '../../../../shared/countWords';
import { createSnapshot } from '../../../../shared/chapters';
import { formatTimestamp } from '../../../../shared/format';
import { useTasks } from '../../../../shared/tasks';
import { hitButtonText, scanSensitive, type SensitiveWord } from '../../../../shared/sensitiveScan';
import { useBook } from '../../../../shared/book';
import { setFocusMode, workbenchUi } from '../../store/workbenchUi';
import { useSensitiveWords } from '../../../../shared/sensitiveWords';
import { startRewrite } from '../../api/editor';
import { useChapterDraft } from '../../hooks/useChapterDraft';
import { useFindBar } from '../../hooks/useFindBar';
import { useSelectionToolbar } from '../../hooks/useSelectionToolbar';
import { useSelectRequests } from '../../hooks/useSelectRequests';
import { useLagging, useSettled } from '../../hooks/useSettledText';
import { useResumePlace, useTextAreaFit } from '../../hooks/useTextLayout';
import { CHAPTER_MIME } from '../../list/dragData';
import { usePipeline } from '../../store/pipelineStore';
import { notePlace } from '../../store/resume';
import { FONT_STACKS, setRoomPrefs, useRoom } from '../../store/roomPrefs';
import { saver, useSaveTick } from '../../../../shared/saver';
import { paragraphIndent } from '../../editor/indent';
import { scrollAndSelect } from '../../editor/scroll';
import { ComfortMenu } from './ComfortMenu';
import { FinaliseButtons } from './FinaliseButtons';
import { FindBar } from './FindBar';
import { GenerationReview, useReviewedGeneration } from './GenerationReview';
import { OUTLINE_DEFAULT, OutlineArea, OutlineFolded, outlineShownAtFirst } from './OutlineArea';
import { PendingGenerationBlock } from './PendingBlock';
import { RewriteInPlace } from './RewriteInPlace';
import { SelectionToolbar } from './SelectionToolbar';

export function ChapterEditor({ chapterId }: { chapterId: string }) {
  const projectId = useBook((s) => s.currentProjectId);
  const head = useBook((s) => s.chapters.find((c) => c.id === chapterId));
  const words = useSensitiveWords((s) => s.sensitiveWords) as unknown as SensitiveWord[];
  const focusMode = workbenchUi((s) => s.focusMode);
  useSaveTick((s) => s.tick);
  const rewriteRunning = useTasks((s) => s.byKind.rewrite?.status === 'running');
  const rewriteHere = usePipeline((s) => {
    const r = s.rewrite;
    return Boolean(r && r.chapterId === chapterId && !r.error && !r.hidden && r.range && (r.running || r.hasResult));
  });
  // The text stays as it is while a rewrite result is written into it.
  const applying = usePipeline((s) => s.applyingRewrite && s.rewrite?.chapterId === chapterId);
  const reviewingGeneration = useReviewedGeneration(chapterId) !== null;
  // Something is shown in the text's place: the text area is hidden and read only.
  const composed = rewriteHere || reviewingGeneration;
  const room = useRoom();

  const areaRef = useRef<HTMLTextAreaElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const select = useCallback((start: number, end: number) => {
    if (areaRef.current) scrollAndSelect(areaRef.current, start, end);
  }, []);
  const { fields, failed, pushedAt, openedAt, loaded, change, fieldsRef } = useChapterDraft(chapterId, select);
  const toolbar = useSelectionToolbar(chapterId, areaRef, scrollRef);
  const { findOpen, findFocus, setFindOpen } = useFindBar();

  // Until the author chooses, the outline opens or folds by the window's height at opening.
  const [outlineByWindow] = useState(() => outlineShownAtFirst(window.innerHeight));
  const outlineShown = room.outlineShown ?? outlineByWindow;
  const setOutlineShown = (on: boolean) => setRoomPrefs({ outlineShown: on });
  const [outlineHeight, setOutlineHeight] = useState(OUTLINE_DEFAULT);
  // A located phrase marked in the generated block not yet accepted.
  const [pendingMark, setPendingMark] = useState<[number, number] | null>(null);
  // The text before and after the last reviewed write, while the text is still
  // what it wrote: 撤销写入 brings the text before back.
  const [reviewWrite, setReviewWrite] = useState<{ chapterId: string; before: string; after: string } | null>(null);
  const hitCounter = useRef(0);
  useEffect(() => {
    setPendingMark(null);
    hitCounter.current = 0;
  }, [chapterId]);
  useSelectRequests(chapterId, loaded, fieldsRef, select, setPendingMark);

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

  const text = fields?.content ?? '';
  const scanText = useLagging(text, 400);
  const hits = useMemo(() => scanSensitive(scanText, words), [scanText, words]);
  const hitText = useMemo(() => (hits.length > 0 ? hitButtonText(hits) : null), [hits]);
  // Counted once typing pauses (a quarter second): a keystroke's frame
  // holds one render of the editor, not a second one to count 30,000 字.
  const countedText = useSettled(text, 250, `${fields?.id ?? ''}:${pushedAt ?? ''}`);
  const wordCount = useMemo(() => countWords(countedText), [countedText]);
  // The chapter's own paragraph indent is read from the settled text too.
  const indentShown = useMemo(() => (room.indent ? paragraphIndent(countedText) : '2em'), [room.indent, countedText]);

  const lookKey = [room.fontFamily, room.fontSize, room.lineHeight, room.textWidth, room.indent, indentShown, outlineShown, findOpen].join('|');
  useTextAreaFit(areaRef, scrollRef, text, loaded, composed, lookKey);
  useResumePlace(chapterId, loaded, areaRef, scrollRef);
  const rememberPlace = () => {
    const area = areaRef.current;
    if (area) notePlace(chapterId, area.selectionStart, scrollRef.current?.scrollTop ?? 0);
  };

  if (failed) return <div className="qn-empty-sub">读取章节失败</div>;
  if (!fields || fields.id !== chapterId) return <div className="qn-muted qn-editor-loading">加载中…</div>;

  const runRewrite = (mode: string, instruction: string) => {
    const area = areaRef.current;
    if (!area || !projectId) return;
    const start = area.selectionStart;
    const end = area.selectionEnd;
    if (end <= start) return;
    toolbar.close();
    void startRewrite({ projectId, chapterId, mode, start, end, instruction, content: fields.content }).catch(() => undefined);
  };

  const jumpToHit = () => {
    if (hits.length === 0) return;
    const hit = hits[hitCounter.current++ % hits.length];
    const index = Math.max(0, Math.min(hit.index, text.length - hit.word.length));
    select(index, index + hit.word.length);
    toolbar.openAtTop();
  };

  const snapshotBeforeReplace = async (before: string) => {
    if (!projectId) return;
    await createSnapshot({ project_id: projectId, chapter_id: chapterId, label: `全部替换前（${countWords(before)} 字）`, content: before }).catch(
      () => undefined,
    );
  };

  // A reviewed proposal written as decided: the text before is kept as a snapshot first.
  const writeReviewed = async (next: string) => {
    const before = fieldsRef.current?.content ?? fields.content;
    if (projectId && next !== before) {
      await createSnapshot({ project_id: projectId, chapter_id: chapterId, label: `逐句审阅写入前（${countWords(before)} 字）`, content: before });
    }
    change('content', next);
    setReviewWrite({ chapterId, before, after: next });
    await saver.flushAndWait(chapterId);
  };
  const undoShown = reviewWrite && reviewWrite.chapterId === chapterId && reviewWrite.after === fields.content ? reviewWrite : null;
  const undoReviewWrite = () => {
    if (!undoShown) return;
    setReviewWrite(null);
    change('content', undoShown.before);
    saver.flush();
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
  const textClass = room.indent ? 'qn-text qn-text-indent' : 'qn-text';
  const columnStyle: React.CSSProperties = room.textWidth > 0 ? { maxWidth: room.textWidth } : {};
  if (room.indent) Object.assign(textStyle, { '--qn-indent': indentShown });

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
          {undoShown && !composed ? (
            <button type="button" className="qn-btn" title="恢复逐句审阅写入之前的正文" onClick={undoReviewWrite}>
              撤销写入
            </button>
          ) : null}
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
            {rewriteHere ? (
              <RewriteInPlace chapterId={chapterId} content={fields.content} style={textStyle} className={textClass} write={writeReviewed} />
            ) : reviewingGeneration ? (
              <GenerationReview chapterId={chapterId} content={fields.content} style={textStyle} className={textClass} write={writeReviewed} />
            ) : null}
            <textarea
              ref={areaRef}
              className={textClass}
              style={composed ? { ...textStyle, display: 'none' } : textStyle}
              aria-label="正文"
              placeholder="在此直接写作，或在右侧用 AI 生成本章正文…"
              value={fields.content}
              readOnly={applying || composed}
              onChange={(e) => {
                lastKeyAt.current = Date.now();
                change('content', e.target.value);
              }}
              onBlur={() => saver.flush()}
              onSelect={rememberPlace}
              onMouseMove={toolbar.onPointerMove}
              onMouseUp={(e) => toolbar.openAt(e.clientX, e.clientY)}
              onKeyUp={toolbar.onKeyUp}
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
      {toolbar.toolbar ? (
        <SelectionToolbar
          key={toolbar.toolbar.key}
          left={toolbar.toolbar.left}
          top={toolbar.toolbar.top}
          selected={toolbar.toolbar.selected}
          busy={rewriteRunning}
          run={runRewrite}
        />
      ) : null}
    </div>
  );
}
