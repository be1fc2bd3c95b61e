import { describe, expect, it } from 'vitest';
import { CENTRE, edgeLabel, forceLayout, graphEdges, nodeSize, placeNode, relationColour } from './graphModel';

describe('relationship graph model', () => {
  it('colours relation types with the hostile test first', () => {
    const cases: [string, string][] = [
      ['敌友难辨', '#d1664c'],
      ['背叛者', '#d1664c'],
      ['同盟', '#8fb87f'],
      ['师徒', '#6f9ba4'],
      ['主仆', '#6f9ba4'],
      ['互相试探', '#6b6353'],
      ['', '#6b6353'],
    ];
    for (const [type, colour] of cases) expect(relationColour(type), type).toBe(colour);
  });

  it('sizes bubbles by role and degree (capped at six)', () => {
    expect(nodeSize(true, 20)).toEqual({ width: 132, height: 58 });
    expect(nodeSize(false, 9)).toEqual({ width: 116, height: 51 });
    expect(nodeSize(false, 0)).toEqual({ width: 92, height: 40 });
  });

  it('labels edges with type and status', () => {
    expect(edgeLabel({ relation_type: '师徒', status: '天人永隔' })).toBe('师徒·天人永隔');
    expect(edgeLabel({ relation_type: '', status: '' })).toBe('—');
  });

  it('keeps edges whose both ends are drawn', () => {
    const rels = [
      { character_a_id: 'a', character_b_id: 'b' },
      { character_a_id: 'a', character_b_id: 'x' },
    ];
    expect(graphEdges(rels, new Set(['a', 'b']))).toHaveLength(1);
  });

  it('lays out deterministically inside the margins, pulling linked nodes closer', () => {
    const ids = ['a', 'b', 'c', 'd', 'e', 'f'];
    const edges: [string, string][] = [['a', 'b']];
    const one = forceLayout(ids, edges);
    const two = forceLayout(ids, edges);
    expect([...one.entries()]).toEqual([...two.entries()]);
    for (const p of one.values()) {
      expect(p.x).toBeGreaterThanOrEqual(60);
      expect(p.x).toBeLessThanOrEqual(760);
      expect(p.y).toBeGreaterThanOrEqual(40);
      expect(p.y).toBeLessThanOrEqual(520);
    }
    const d = (p: string, q: string) => Math.hypot(one.get(p)!.x - one.get(q)!.x, one.get(p)!.y - one.get(q)!.y);
    expect(d('a', 'b')).toBeLessThan(d('a', 'd'));
  });

  it('places a node on canvas, saved, layout, else centre; non-finite saved places are skipped', () => {
    const layout = new Map([['a', { x: 1, y: 2 }]]);
    const saved = new Map([['a', { x: NaN, y: 5 }]]);
    expect(placeNode('a', new Map(), saved, layout)).toEqual({ x: 1, y: 2 });
    expect(placeNode('a', new Map(), new Map([['a', { x: 7, y: 8 }]]), layout)).toEqual({ x: 7, y: 8 });
    expect(placeNode('a', new Map([['a', { x: 9, y: 9 }]]), saved, layout)).toEqual({ x: 9, y: 9 });
    expect(placeNode('z', new Map(), saved, layout)).toEqual(CENTRE);
  });
});
