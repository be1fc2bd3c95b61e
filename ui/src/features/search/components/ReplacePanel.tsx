// The preview of a replace across the book: every chapter it changes,
// then "全部替换" or cancel.
import { type ReplacePreview } from '../api';
import { Marked, chapterLabel } from './Snippet';

export function ReplacePanel({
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
