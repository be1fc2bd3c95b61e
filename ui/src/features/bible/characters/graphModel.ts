// The relationship graph's model, free of drawing: which characters and
// relationships are drawn, bubble sizes, the force-directed layout, arrow
// colours and labels, and where each bubble goes on the canvas.
//
// The layout is deterministic for the same input: bubbles start on an
// ellipse, repel each other, are pulled together along relationships, and
// move by a step that shrinks over 140 rounds, clamped inside the margins.
import type { Row } from '../../../shared/normalize';

export const CANVAS_W = 820;
export const CANVAS_H = 560;
export const CENTRE = { x: 410, y: 280 };
const ITERATIONS = 140;
const MARGIN_X = 60;
const MARGIN_Y = 40;

export const FOCUS_COLOUR = '#cf9f58';
export const HOSTILE = '#d1664c';
export const FRIENDLY = '#8fb87f';
export const KIN = '#6f9ba4';
export const NEUTRAL = '#6b6353';

export interface Point {
  x: number;
  y: number;
}

export function isMain(c: Row): boolean {
  return c.role_type === 'protagonist';
}

const HOSTILE_WORDS = ['仇', '敌', '恨', '决裂', '对立', '背叛'];
const FRIENDLY_WORDS = ['盟', '友', '结义', '恋', '爱', '暗恋', '同盟', '情侣'];
const KIN_WORDS = ['师', '徒', '父', '母', '子', '女', '兄', '弟', '姐', '妹', '亲', '主仆', '主公', '家臣'];

/** The colour of a relation type; the hostile test comes first. */
export function relationColour(type: string): string {
  const has = (words: string[]) => words.some((w) => type.includes(w));
  if (has(HOSTILE_WORDS)) return HOSTILE;
  if (has(FRIENDLY_WORDS)) return FRIENDLY;
  if (has(KIN_WORDS)) return KIN;
  return NEUTRAL;
}

/** The characters drawn: main ones always, the others on request; list order. */
export function graphNodes(characters: Row[], showSecondary: boolean): Row[] {
  return characters.filter((c) => showSecondary || isMain(c));
}

/** The relationships whose both ends are drawn. */
export function graphEdges(relationships: Row[], nodeIds: Set<string>): Row[] {
  return relationships.filter(
    (r) => nodeIds.has(String(r.character_a_id)) && nodeIds.has(String(r.character_b_id)),
  );
}

export function degrees(edges: Row[]): Map<string, number> {
  const d = new Map<string, number>();
  for (const e of edges) {
    for (const k of [String(e.character_a_id), String(e.character_b_id)]) d.set(k, (d.get(k) ?? 0) + 1);
  }
  return d;
}

/** Bubble size: 132 wide for a main character, else 92 + 4 per relationship up to six. */
export function nodeSize(main: boolean, degree: number): { width: number; height: number } {
  const width = main ? 132 : 92 + 4 * Math.min(degree, 6);
  return { width, height: Math.round(width * 0.44) };
}

/** The arrow's label text: type (or "—"), then "·status" when there is one. */
export function edgeLabel(r: Row): string {
  const type = typeof r.relation_type === 'string' && r.relation_type ? r.relation_type : '—';
  const status = typeof r.status === 'string' ? r.status : '';
  return status ? `${type}·${status}` : type;
}

/** Force-directed layout of `ids` joined by `edges` (pairs of ids). */
export function forceLayout(ids: string[], edges: [string, string][]): Map<string, Point> {
  const n = ids.length;
  // Coordinates in flat arrays: the pair loop runs n²/2 × 140 times.
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const a = (i / Math.max(n, 1)) * 2 * Math.PI;
    xs[i] = 410 + Math.cos(a) * CANVAS_W * 0.32;
    ys[i] = 280 + Math.sin(a) * CANVAS_H * 0.32;
  }
  const index = new Map(ids.map((id, i) => [id, i]));
  const links: [number, number][] = [];
  for (const [a, b] of edges) {
    const ia = index.get(a);
    const ib = index.get(b);
    if (ia !== undefined && ib !== undefined) links.push([ia, ib]);
  }
  const k = Math.sqrt((CANVAS_W * CANVAS_H) / Math.max(n, 1)) * 0.85;
  const k2 = k * k;
  const dx = new Float64Array(n);
  const dy = new Float64Array(n);
  for (let l = 0; l < ITERATIONS; l++) {
    dx.fill(0);
    dy.fill(0);
    for (let p = 0; p < n; p++) {
      const px = xs[p];
      const py = ys[p];
      let sx = 0;
      let sy = 0;
      for (let q = p + 1; q < n; q++) {
        const vx = px - xs[q];
        const vy = py - ys[q];
        const d = Math.sqrt(vx * vx + vy * vy) || 0.01;
        // k²/d along the unit vector: (v/d)·(k²/d).
        const f = k2 / (d * d);
        const fx = vx * f;
        const fy = vy * f;
        sx += fx;
        sy += fy;
        dx[q] -= fx;
        dy[q] -= fy;
      }
      dx[p] += sx;
      dy[p] += sy;
    }
    for (const [a, b] of links) {
      const vx = xs[b] - xs[a];
      const vy = ys[b] - ys[a];
      const d = Math.sqrt(vx * vx + vy * vy) || 0.01;
      // d²/k along the unit vector: v·(d/k).
      const f = d / k;
      dx[a] += vx * f;
      dy[a] += vy * f;
      dx[b] -= vx * f;
      dy[b] -= vy * f;
    }
    const t = 26 * (1 - l / ITERATIONS) + 2;
    for (let i = 0; i < n; i++) {
      const len = Math.sqrt(dx[i] * dx[i] + dy[i] * dy[i]) || 0.01;
      const step = Math.min(len, t);
      xs[i] = Math.min(CANVAS_W - MARGIN_X, Math.max(MARGIN_X, xs[i] + (dx[i] / len) * step));
      ys[i] = Math.min(CANVAS_H - MARGIN_Y, Math.max(MARGIN_Y, ys[i] + (dy[i] / len) * step));
    }
  }
  return new Map(ids.map((id, i) => [id, { x: xs[i], y: ys[i] }]));
}

export function finitePoint(p: { x: unknown; y: unknown } | null | undefined): p is Point {
  return !!p && typeof p.x === 'number' && typeof p.y === 'number' && Number.isFinite(p.x) && Number.isFinite(p.y);
}

/** Where a bubble goes: its place on the canvas, else its saved place, else the layout's, else the centre. */
export function placeNode(
  id: string,
  onCanvas: Map<string, Point>,
  saved: Map<string, Point>,
  layout: Map<string, Point>,
): Point {
  const c = onCanvas.get(id);
  if (finitePoint(c)) return c;
  const s = saved.get(id);
  if (finitePoint(s)) return s;
  const l = layout.get(id);
  if (finitePoint(l)) return l;
  return CENTRE;
}
