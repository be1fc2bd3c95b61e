// The preview of a replace across the book: every chapter it changes with
// its hits, each ticked; the author unticks a chapter or single hits to
// leave them as they are, then "全部替换" (or "替换所选 N 处" once something
// is unticked) or cancel. A chapter shows its first hits and the rest on
// request.
import { useState } from 'react';
import { chosenTotal, hitKey, type ReplaceChapter, type ReplaceChoice, type ReplacePreview } from '../api';
import { Marked, chapterLabel } from './Snippet';

const FIRST_HITS = 5;

function toggled<T>(set: ReadonlySet<T>, item: T, on: boolean): Set<T> {
  const next = new Set(set);
  if (on) next.delete(item);
  else next.add(item);
  return next;
}

function ChapterHits({ c, left, setLeft }: { c: ReplaceChapter; left: ReplaceChoice; setLeft: (l: ReplaceChoice) => void }) {
  const [all, setAll] = useState(false);
  const chapterOn = !left.chapters.has(c.chapterId);
  const shown = all ? c.samples : c.samples.slice(0, FIRST_HITS);
  const label = chapterLabel(c.seqNo, c.title);
  return (
    <section className="qn-search-group" data-testid="replace-chapter">
      <label className="qn-search-group-head">
        <input
          type="checkbox"
          checked={chapterOn}
          aria-label={`替换 ${label}`}
          onChange={(e) => setLeft({ ...left, chapters: toggled(left.chapters, c.chapterId, e.target.checked) })}
        />
        <span className="qn-search-chapter">{label}</span>
        <span className="qn-spacer" />
        <span className="qn-muted qn-small">{c.count} 处</span>
      </label>
      {shown.map((s) => {
        const key = hitKey(c.chapterId, s.field, s.position);
        return (
          <label key={key} className="qn-search-hit qn-search-sample qn-replace-hit" data-testid="replace-hit">
            <input
              type="checkbox"
              disabled={!chapterOn}
              checked={chapterOn && !left.hits.has(key)}
              aria-label={`替换此处：${s.before}${s.match}${s.after}`}
              onChange={(e) => setLeft({ ...left, hits: toggled(left.hits, key, e.target.checked) })}
            />
            <Marked s={s} />
          </label>
        );
      })}
      {c.samples.length > FIRST_HITS ? (
        <button type="button" className="qn-link qn-small" onClick={() => setAll(!all)}>
          {all ? '收起' : `展开其余 ${c.samples.length - FIRST_HITS} 处`}
        </button>
      ) : null}
    </section>
  );
}

export function ReplacePanel({
  preview,
  query,
  replacement,
  onApply,
  onCancel,
  busy,
  left,
  setLeft,
}: {
  preview: ReplacePreview;
  query: string;
  replacement: string;
  onApply: () => void;
  onCancel: () => void;
  busy: boolean;
  left: ReplaceChoice;
  setLeft: (l: ReplaceChoice) => void;
}) {
  const chosen = chosenTotal(preview, left);
  return (
    <div className="qn-search-results" data-testid="replace-preview">
      <div className="qn-search-note">
        将把 {preview.chapters.length} 章中的 {preview.total} 处「{query}」替换为「{replacement || '（空）'}」。取消勾选的章节或位置保持原样；替换前各章正文会自动保存为快照“全书替换前”。
      </div>
      <div className="qn-row qn-search-actions">
        <button type="button" className="qn-btn qn-btn-primary" disabled={busy || chosen === 0} onClick={onApply}>
          {chosen === preview.total ? '全部替换' : `替换所选 ${chosen} 处`}
        </button>
        <button type="button" className="qn-btn" disabled={busy} onClick={onCancel}>
          取消
        </button>
      </div>
      {preview.chapters.map((c) => (
        <ChapterHits key={c.chapterId} c={c} left={left} setLeft={setLeft} />
      ))}
    </div>
  );
}
