// The statistics page: words written per day (30, 90 or 365 days) against
// the daily goal, with the streak; model usage per day stacked by task kind
// (tokens or cost), and its sums per book and per model; both exportable as
// CSV. Loaded only when opened, with its chart library.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useBook } from '../../../shared/book';
import { downloadText } from '../../../shared/download';
import * as api from '../api';
import { usageCsv, wordsCsv } from '../csv';
import { kindColor, kindLabel } from '../kinds';
import { DayChart, type DaySeries } from './DayChart';
import './stats.css';

const RANGES = [30, 90, 365] as const;

const fmtInt = (v: number) => v.toLocaleString('zh-CN');
const tokens = (v: number) => (v >= 10000 ? `${(v / 10000).toFixed(v >= 1e6 ? 0 : 1)} 万` : fmtInt(v));

function useStats(range: number, projectId: string | undefined) {
  const [words, setWords] = useState<api.WritingStats | null>(null);
  const [usage, setUsage] = useState<api.UsageSummary | null>(null);
  const load = useCallback(async () => {
    const w = await api.writingStats({ projectId, days: range });
    setWords(w);
    const from = w.days[0]?.day;
    setUsage(await api.usageSummary({ projectId, from, to: w.today.day }));
  }, [range, projectId]);
  useEffect(() => {
    load().catch(() => undefined);
  }, [load]);
  return { words, usage, reload: load };
}

function GoalEditor({ goal, onSaved }: { goal: number | null; onSaved: () => void }) {
  const [text, setText] = useState(goal ? String(goal) : '');
  useEffect(() => setText(goal ? String(goal) : ''), [goal]);
  const save = async () => {
    const n = Math.max(0, Math.floor(Number(text) || 0));
    await api.setDailyGoal(n);
    onSaved();
  };
  return (
    <label className="qn-small qn-row">
      每日目标
      <input
        className="qn-input qn-stats-goal"
        aria-label="每日目标字数"
        inputMode="numeric"
        value={text}
        placeholder="未设定"
        onChange={(e) => setText(e.target.value.replace(/[^0-9]/g, ''))}
        onBlur={() => void save().catch(() => undefined)}
        onKeyDown={(e) => e.key === 'Enter' && (e.target as HTMLInputElement).blur()}
      />
      字
    </label>
  );
}

function WordsSection({ stats, title, onGoal }: { stats: api.WritingStats; title: (id: string) => string; onGoal: () => void }) {
  const days = useMemo(() => stats.days.map((d) => d.day), [stats]);
  const series = useMemo<DaySeries[]>(() => {
    const s: DaySeries[] = [{ label: '字数', values: stats.days.map((d) => d.words), color: '#c0563d' }];
    if (stats.goal) s.push({ label: '目标', values: stats.days.map(() => stats.goal ?? 0), color: '#3d7ac0', line: true });
    return s;
  }, [stats]);
  const total = stats.days.reduce((a, d) => a + d.words, 0);
  return (
    <section className="qn-section qn-stats-card">
      <div className="qn-section-head">
        <h2 className="qn-section-title">每日字数</h2>
        <span className="qn-section-aside" data-testid="words-summary">
          今日 {fmtInt(stats.today.words)} 字{stats.goal ? ` / 目标 ${fmtInt(stats.goal)}` : ''} · 连续 {stats.streak} 天 · 期间共 {fmtInt(total)} 字
        </span>
        <span className="qn-spacer" />
        <GoalEditor goal={stats.goal} onSaved={onGoal} />
        <button type="button" className="qn-btn" onClick={() => downloadText(`每日字数-${stats.today.day}.csv`, wordsCsv(stats, title))}>
          导出 CSV
        </button>
      </div>
      <DayChart days={days} series={series} testId="words-chart" />
      <p className="qn-small">导入的文本不计入；删除章节后，当天尚未结束的字数随之减少。</p>
    </section>
  );
}

function UsageSection({ usage, days, title }: { usage: api.UsageSummary; days: string[]; title: (id: string) => string }) {
  const [metric, setMetric] = useState<'tokens' | 'cost'>('tokens');
  const hasCost = usage.totals.cost !== null;
  const shown = hasCost ? metric : 'tokens';
  const series = useMemo<DaySeries[]>(() => {
    const index = new Map(days.map((d, i) => [d, i]));
    const byKind = new Map<string, number[]>();
    for (const r of usage.byDayKind) {
      const i = index.get(r.day);
      if (i === undefined) continue;
      const row = byKind.get(r.kind) ?? days.map(() => 0);
      row[i] += shown === 'cost' ? (r.cost ?? 0) : r.inputTokens + r.outputTokens;
      byKind.set(r.kind, row);
    }
    return [...byKind.entries()]
      .sort((a, b) => b[1].reduce((x, y) => x + y, 0) - a[1].reduce((x, y) => x + y, 0))
      .map(([kind, values]) => ({ label: kindLabel(kind), values, color: kindColor(kind) }));
  }, [usage, days, shown]);
  const money = useCallback((v: number) => `${usage.currency}${v.toFixed(v < 10 ? 2 : 0)}`, [usage.currency]);
  const cost = (c: number | null) => (c === null ? '—' : money(c));
  const t = usage.totals;
  return (
    <section className="qn-section qn-stats-card">
      <div className="qn-section-head">
        <h2 className="qn-section-title">模型用量</h2>
        <span className="qn-section-aside" data-testid="usage-summary">
          {fmtInt(t.requests)} 次请求 · 输入 {tokens(t.inputTokens)} · 输出 {tokens(t.outputTokens)} tokens
          {hasCost ? ` · 费用 ${cost(t.cost)}` : ''}
          {t.estimatedRequests > 0 ? ` · 其中 ${fmtInt(t.estimatedRequests)} 次为估算` : ''}
        </span>
        <span className="qn-spacer" />
        {hasCost ? (
          <select className="qn-select" aria-label="用量指标" value={shown} onChange={(e) => setMetric(e.target.value as 'tokens' | 'cost')}>
            <option value="tokens">按 tokens</option>
            <option value="cost">按费用</option>
          </select>
        ) : null}
        <button type="button" className="qn-btn" onClick={() => downloadText(`模型用量-${days[days.length - 1]}.csv`, usageCsv(usage, kindLabel))}>
          导出 CSV
        </button>
      </div>
      {series.length > 0 ? (
        <DayChart days={days} series={series} testId="usage-chart" format={shown === 'cost' ? money : tokens} />
      ) : (
        <p className="qn-muted" data-testid="usage-chart-empty">这段时间没有模型请求。</p>
      )}
      {!hasCost && t.requests > 0 ? <p className="qn-small">在「设置 → 用量与限额」填写模型价格后，这里会显示费用。</p> : null}
      <div className="qn-stats-tables">
        <table className="qn-stats-table" aria-label="按书统计">
          <thead>
            <tr>
              <th>书</th>
              <th>请求</th>
              <th>tokens</th>
              <th>费用</th>
            </tr>
          </thead>
          <tbody>
            {usage.byBook.map((r) => (
              <tr key={r.projectId}>
                <td>{r.projectId ? title(r.projectId) : '（不属于任何书）'}</td>
                <td>{fmtInt(r.requests)}</td>
                <td>{tokens(r.inputTokens + r.outputTokens)}</td>
                <td>{cost(r.cost)}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <table className="qn-stats-table" aria-label="按模型统计">
          <thead>
            <tr>
              <th>模型</th>
              <th>请求</th>
              <th>输入 / 输出</th>
              <th>费用</th>
            </tr>
          </thead>
          <tbody>
            {usage.byModel.map((r) => (
              <tr key={r.model}>
                <td>{r.model || '—'}</td>
                <td>{fmtInt(r.requests)}</td>
                <td>
                  {tokens(r.inputTokens)} / {tokens(r.outputTokens)}
                </td>
                <td title={r.priced ? undefined : '未填写价格'}>{cost(r.cost)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

export function StatsPage() {
  const projects = useBook((s) => s.projects);
  const current = useBook((s) => s.currentProjectId);
  const [range, setRange] = useState<number>(30);
  const [scope, setScope] = useState<'all' | 'book'>(current ? 'book' : 'all');
  const projectId = scope === 'book' && current ? current : undefined;
  const { words, usage, reload } = useStats(range, projectId);
  const title = useCallback((id: string) => projects.find((p) => p.id === id)?.title ?? '（已删除的书）', [projects]);
  const days = useMemo(() => (words ? words.days.map((d) => d.day) : []), [words]);
  return (
    <div className="qn-page qn-stats">
      <div className="qn-page-head">
        <h1 className="qn-page-title">统计</h1>
        <div className="qn-row">
          {current ? (
            <select className="qn-select" aria-label="统计范围" value={scope} onChange={(e) => setScope(e.target.value as 'all' | 'book')}>
              <option value="book">当前书《{title(current)}》</option>
              <option value="all">全部书</option>
            </select>
          ) : null}
          <div className="qn-row" role="group" aria-label="天数">
            {RANGES.map((n) => (
              <button key={n} type="button" className={`qn-btn${range === n ? ' qn-btn-primary' : ''}`} aria-pressed={range === n} onClick={() => setRange(n)}>
                {n} 天
              </button>
            ))}
          </div>
        </div>
      </div>
      {words ? <WordsSection stats={words} title={title} onGoal={() => void reload().catch(() => undefined)} /> : <p className="qn-muted">正在读取…</p>}
      {usage && words ? <UsageSection usage={usage} days={days} title={title} /> : null}
    </div>
  );
}
