// The outline's memory section "AI 记忆摘要": every summary (book, arc,
// chapter) as a card editable in place, drawn a block at a time. A save
// that matched no row (a roll-up replaced the summary meanwhile) is
// reported in the card and the author's text stays in the field.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import '../../../shared/records.css';
import { Badge } from '../../../shared/fields';
import { errorMessage } from '../../../shared/bridge';
import * as api from '../api';
import { saveAtRevision } from '../../../shared/recordConflict';
import { baseOr, setBase } from '../../../shared/revisions';
import { formatTimestamp } from '../../../shared/format';
import type { Row } from '../../../shared/normalize';
import type { Summary } from '../../../shared/records';
import { refreshProjectData, useBook } from '../../../shared/book';
import { useSummaries } from '../store/summaries';
import type { ChapterHead } from '../../../shared/records';
import { LazyList } from './LazyBlock';
import { arcCoverage, chapterOfSummary } from '../summaryLabels';
import { str } from './useAutosaveField';

export function SummaryCard({ s, label, hint }: { s: Summary; label: string; hint: string }) {
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [error, setError] = useState('');
  const [text, setText] = useState(str(s.content));
  const pending = useRef(false);
  const seen = useRef(str(s.content));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const id = String(s.id);
  useEffect(() => {
    if (pending.current) return;
    setText(str(s.content));
    seen.current = str(s.content);
    setBase('summary', id, s.revision);
  }, [id, s.content, s.revision]);
  const save = async (value: string) => {
    if (value === seen.current) {
      pending.current = false;
      return;
    }
    try {
      const r = await saveAtRevision<Summary>({
        title: `${label}已在别处修改`,
        base: baseOr('summary', id, s),
        send: (base) => api.saveSummary(id, value, base),
        reread: () => api.readSummary(s.project_id, id),
        revisionOf: (x) => x.revision as number,
        parts: (fresh) => [{ label, mine: value, theirs: str(fresh.content), seen: seen.current }],
      });
      setBase('summary', id, r.revision);
      pending.current = false;
      setError('');
      if (r.outcome === 'saved') {
        setSavedAt(Date.now());
        seen.current = value;
      } else {
        const pid = useBook.getState().currentProjectId;
        if (pid) await refreshProjectData(pid);
        if (r.fresh) setText(str(r.fresh.content));
      }
    } catch (e) {
      // The text stays in the field (still pending) so nothing typed is lost.
      setError(`保存失败：${errorMessage(e)}（内容仍保留在输入框中）`);
    }
  };
  return (
    <div className="qn-outline-card" data-testid="summary-card">
      <div className="qn-row">
        <b>{label}</b>
        <span className="qn-small qn-muted">
          {savedAt ? `已保存 ${formatTimestamp(savedAt)}` : `更新于 ${formatTimestamp(s.updated_at as number)}`}
        </span>
      </div>
      <div className="qn-small qn-muted qn-card-hint">{hint}</div>
      <textarea
        className="qn-textarea"
        aria-label={label}
        rows={4}
        value={text}
        onChange={(e) => {
          const value = e.target.value;
          setText(value);
          pending.current = true;
          if (timer.current) clearTimeout(timer.current);
          // Not cancelled when the page closes: the last change is still written.
          timer.current = setTimeout(() => void save(value), 600);
        }}
      />
      {error ? <div className="qn-small qn-msg-bad">{error}</div> : null}
    </div>
  );
}

/** Summary cards are about this tall; a block not drawn yet takes its cards' estimated room. */
const CARD_HEIGHT = 190;
const CARDS_PER_BLOCK = 10;

interface CardSpec {
  s: Summary;
  label: string;
  hint: string;
}

function MemoryCards({ summaries, chapters }: { summaries: Summary[]; chapters: ChapterHead[] }) {
  const cards = useMemo(() => {
    const byId = new Map<unknown, Row>(chapters.map((c) => [c.id, c]));
    const seqOf = (s: Summary) => Number(chapterOfSummary(s, byId)?.seq_no ?? 0);
    const book = summaries.find((s) => s.level === 'book');
    const out: CardSpec[] = [];
    if (book) out.push({ s: book, label: '全书摘要', hint: '主线进展、人物弧光、最大冲突——生成时始终作为背景兜底' });
    for (const s of summaries.filter((x) => x.level === 'arc')) {
      out.push({ s, label: `卷/幕摘要 · ${arcCoverage(s.scope_ref_ids, byId)}`, hint: '更早章节的压缩记忆，按需注入生成' });
    }
    const chs = summaries
      .filter((x) => x.level === 'chapter')
      .map((s) => ({ s, seq: seqOf(s) }))
      .sort((a, b) => a.seq - b.seq);
    for (const { s } of chs) {
      const c = chapterOfSummary(s, byId);
      out.push({ s, label: `章节摘要 · 第${c ? c.seq_no : '?'}章《${c ? str(c.title) : '未知'}》`, hint: '本章定稿时自动生成' });
    }
    return out;
  }, [summaries, chapters]);
  return (
    <LazyList
      items={cards}
      size={CARDS_PER_BLOCK}
      itemHeight={CARD_HEIGHT}
      renderBlock={(block) => block.map((k) => <SummaryCard key={String(k.s.id)} s={k.s} label={k.label} hint={k.hint} />)}
    />
  );
}

export function MemorySection({ chapters }: { chapters: ChapterHead[] }) {
  const navigate = useNavigate();
  const summaries = useSummaries((s) => s.summaries);
  const [open, setOpen] = useState(false);
  let book = 0;
  let arcs = 0;
  let chs = 0;
  for (const s of summaries) {
    if (s.level === 'book') book = 1;
    else if (s.level === 'arc') arcs++;
    else if (s.level === 'chapter') chs++;
  }
  return (
    <div className="qn-section">
      <button type="button" className="qn-btn" onClick={() => setOpen((o) => !o)}>
        AI 记忆摘要 <Badge>书 {book}</Badge>
        <Badge>卷 {arcs}</Badge>
        <Badge>章 {chs}</Badge>
      </button>
      <span className="qn-small qn-muted qn-memory-hint">生成时注入的记忆层 · 发现提取有误可直接修正，改完立即生效</span>
      <button type="button" className="qn-link qn-memory-build" onClick={() => navigate('/memory')}>
        建立记忆…
      </button>
      {open ? (
        <div style={{ marginTop: 10 }}>
          {summaries.length === 0 ? (
            <p className="qn-muted">还没有摘要。在「写作工作台」定稿章节后，系统会自动生成章节摘要并逐层汇总为卷/全书记忆。</p>
          ) : null}
          <MemoryCards summaries={summaries} chapters={chapters} />
        </div>
      ) : null}
    </div>
  );
}
