// A chart of one value per day: bars (stacked when there are several
// series) and flat reference lines such as the daily goal. Drawn on a
// canvas by uPlot, which stays fast at a year of days × a dozen series and
// is small enough to load with this page alone.
import { useEffect, useRef } from 'react';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

export interface DaySeries {
  label: string;
  values: number[];
  color: string;
  /** A dashed reference line instead of bars. */
  line?: boolean;
}

interface Props {
  days: string[];
  series: DaySeries[];
  height?: number;
  testId: string;
  format?: (v: number) => string;
}

// The axes' month and weekday names (uPlot's own are English).
const DATE_NAMES = {
  MMMM: Array.from({ length: 12 }, (_, i) => `${i + 1}月`),
  MMM: Array.from({ length: 12 }, (_, i) => `${i + 1}月`),
  WWWW: ['星期日', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六'],
  WWW: ['周日', '周一', '周二', '周三', '周四', '周五', '周六'],
};

const toSeconds = (day: string) => {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d).getTime() / 1000;
};

/** Bars stacked by summing: series i is drawn as the sum of bars 0..i, widest first. */
export function stack(values: number[][]): number[][] {
  const out: number[][] = [];
  values.forEach((v, i) => out.push(v.map((x, j) => x + (i > 0 ? out[i - 1][j] : 0))));
  return out;
}

export function DayChart({ days, series, height = 260, testId, format }: Props) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const bars = series.filter((s) => !s.line);
    const lines = series.filter((s) => s.line);
    const stacked = stack(bars.map((s) => s.values));
    const barPath = uPlot.paths.bars!({ size: [0.8, 24] });
    const fmt = format ?? ((v: number) => v.toLocaleString('zh-CN'));
    // Drawn from the tallest (the whole stack) down, each covering the last.
    const barOrder = bars.map((_, i) => bars.length - 1 - i);
    const totals = bars.map((s) => s.values.reduce((a, b) => a + b, 0));
    const opts: uPlot.Options = {
      width: Math.max(320, el.clientWidth),
      height,
      cursor: { drag: { x: false, y: false } },
      legend: { live: true },
      fmtDate: (tpl: string) => uPlot.fmtDate(tpl, DATE_NAMES),
      scales: { x: { time: true }, y: { range: (_u, _min, max) => [0, max > 0 ? max * 1.08 : 1] } },
      axes: [{}, { values: (_u, vals) => vals.map((v) => fmt(v)), size: 64 }],
      series: [
        // Away from the chart the legend shows the whole range: each series' sum.
        { label: '日期', value: (_u: uPlot, v: number | null) => (v == null ? '全期' : new Date(v * 1000).toLocaleDateString('zh-CN')) },
        ...barOrder.map((i) => ({
          label: bars[i].label,
          stroke: bars[i].color,
          fill: bars[i].color,
          width: 0,
          paths: barPath,
          points: { show: false },
          // The legend shows the series' own value, not the stacked sum.
          value: (_u: uPlot, _v: number | null, _s: number, idx: number | null) => fmt(idx == null ? totals[i] : (bars[i].values[idx] ?? 0)),
        })),
        ...lines.map((s) => ({ label: s.label, stroke: s.color, width: 2, dash: [6, 4], points: { show: false }, value: (_u: uPlot, v: number | null, _s: number, idx: number | null) => (idx == null ? fmt(s.values[s.values.length - 1] ?? 0) : v == null ? '' : fmt(v)) })),
      ],
    };
    const data: uPlot.AlignedData = [days.map(toSeconds), ...barOrder.map((i) => stacked[i]), ...lines.map((s) => s.values)];
    const plot = new uPlot(opts, data, el);
    // Resized on the next frame, and only when the width changed: resizing
    // inside the observer's own callback makes the browser report a loop.
    let frame = 0;
    let width = opts.width;
    const resize = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const next = Math.max(320, el.clientWidth);
        if (next === width) return;
        width = next;
        plot.setSize({ width, height });
      });
    });
    resize.observe(el);
    return () => {
      cancelAnimationFrame(frame);
      resize.disconnect();
      plot.destroy();
    };
  }, [days, series, height, format]);
  return <div ref={box} className="qn-day-chart" data-testid={testId} />;
}
