// The relationship graph: characters as pill-shaped bubbles, relationships
// as labelled arrows coloured by their kind, laid out by the force-directed
// layout of graphModel.ts. A click focuses a character (dimming the rest and
// opening the focus panel), a click on an arrow opens the relationship
// editor, a drag moves a bubble and its final place is remembered for the
// book. Names and relation texts are rendered as text only.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  Background,
  BackgroundVariant,
  Controls,
  MarkerType,
  ReactFlow,
  type Edge,
  type Node,
  type NodeChange,
  type NodeChangeset,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import type { Row } from '../../../../shared/normalize';
import { Badge } from '../../../../shared/fields';
import {
  FOCUS_COLOUR,
  degrees,
  edgeLabel,
  finitePoint,
  forceLayout,
  graphEdges,
  graphNodes,
  isMain,
  nodeSize,
  placeNode,
  relationColour,
  type Point,
} from '../graphModel';

export interface GraphProps {
  characters: Row[];
  relationships: Row[];
  saved: Map<string, Point>;
  layoutVersion: number;
  onSavePosition: (id: string, p: Point) => void;
  onReset: () => void;
  onEditRelationship: (r: Row) => void;
  onEditCharacter: (c: Row) => void;
}

// Options handed to the canvas keep their identity across renders: a new
// object or handler makes every bubble and arrow of the canvas re-render.
const FIT_VIEW_OPTIONS = { maxZoom: 1 };
const PRO_OPTIONS = { hideAttribution: true };

function nameOf(characters: Row[], id: unknown): string {
  const c = characters.find((x) => x.id === id);
  return c ? String(c.name ?? '') : '?';
}

export function RelationshipGraph(props: GraphProps) {
  const { characters, relationships, saved, layoutVersion } = props;
  const [showSecondary, setShowSecondary] = useState(false);
  const [focus, setFocus] = useState<string | null>(null);
  const [onCanvas, setOnCanvas] = useState<Map<string, Point>>(new Map());
  const seenVersion = useRef(layoutVersion);

  const nodesDrawn = useMemo(() => graphNodes(characters, showSecondary), [characters, showSecondary]);
  const nodeIds = useMemo(() => new Set(nodesDrawn.map((c) => String(c.id))), [nodesDrawn]);
  const edgesDrawn = useMemo(() => graphEdges(relationships, nodeIds), [relationships, nodeIds]);
  const layoutKey = useMemo(
    () =>
      JSON.stringify([
        nodesDrawn.map((c) => c.id),
        edgesDrawn.map((e) => [e.character_a_id, e.character_b_id]),
      ]),
    [nodesDrawn, edgesDrawn],
  );
  const layout = useMemo(
    () =>
      forceLayout(
        nodesDrawn.map((c) => String(c.id)),
        edgesDrawn.map((e) => [String(e.character_a_id), String(e.character_b_id)] as [string, string]),
      ),
    // The key stands for the node set and the edges.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [layoutKey],
  );

  // A layout reset forgets the places on the canvas.
  let canvas = onCanvas;
  if (seenVersion.current !== layoutVersion) {
    seenVersion.current = layoutVersion;
    canvas = new Map();
    if (onCanvas.size) setOnCanvas(canvas);
  }

  const focusEdges = useMemo(
    () =>
      new Set(
        edgesDrawn
          .filter((e) => focus && (e.character_a_id === focus || e.character_b_id === focus))
          .map((e) => String(e.id)),
      ),
    [edgesDrawn, focus],
  );
  const neighbours = useMemo(() => {
    const s = new Set<string>();
    for (const e of edgesDrawn) {
      if (e.character_a_id === focus) s.add(String(e.character_b_id));
      if (e.character_b_id === focus) s.add(String(e.character_a_id));
    }
    return s;
  }, [edgesDrawn, focus]);

  const deg = useMemo(() => degrees(edgesDrawn), [edgesDrawn]);
  // Everything of a bubble but its place: rebuilt only when the cast, the
  // relationships or the focus change, not on every step of a drag.
  const styled = useMemo(
    () =>
      nodesDrawn.map((c) => {
        const id = String(c.id);
        const main = isMain(c);
        const { width, height } = nodeSize(main, deg.get(id) ?? 0);
        const dim = focus !== null && id !== focus && !neighbours.has(id);
        return {
          id,
          data: { label: String(c.name ?? '') },
          draggable: true,
          connectable: false,
          width,
          height,
          className: 'qn-graph-node',
          style: {
            width,
            height,
            borderRadius: height / 2,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            textAlign: 'center' as const,
            padding: 0,
            fontSize: main ? 13 : 11,
            fontWeight: main ? 700 : 500,
            background: main ? '#5a3d1c' : '#2d2924',
            color: dim ? '#77705f' : '#f1e8d8',
            border: id === focus ? `2px solid ${FOCUS_COLOUR}` : main ? '1.5px solid #c8741c' : '1px solid #5b5347',
            opacity: dim ? 0.35 : 1,
          },
        };
      }),
    [nodesDrawn, deg, focus, neighbours],
  );
  // A bubble keeps its object while neither its look nor its place changed,
  // so a drag re-renders the dragged bubble only. A new object carries the
  // size the canvas measured: without it the canvas forgets where the
  // bubble's arrows attach and redraws them from scratch on every step.
  const cache = useRef(new Map<string, { base: object; x: number; y: number; node: Node }>());
  const measured = useRef(new Map<string, { width: number; height: number }>());
  const nodes: Node[] = useMemo(() => {
    const next = new Map<string, { base: object; x: number; y: number; node: Node }>();
    const out = styled.map((base) => {
      const p = placeNode(base.id, canvas, saved, layout);
      const hit = cache.current.get(base.id);
      const size = measured.current.get(base.id);
      const node =
        hit && hit.base === base && hit.x === p.x && hit.y === p.y
          ? hit.node
          : { ...base, position: p, ...(size ? { measured: size } : {}) };
      next.set(base.id, { base, x: p.x, y: p.y, node });
      return node;
    });
    cache.current = next;
    return out;
  }, [styled, canvas, saved, layout]);

  const showAllLabels = edgesDrawn.length <= 14;
  const edges: Edge[] = useMemo(
    () =>
      edgesDrawn.map((r) => {
        const hot = focusEdges.has(String(r.id));
        const colour = hot ? FOCUS_COLOUR : relationColour(String(r.relation_type ?? ''));
        const labelled = hot || showAllLabels;
        return {
          id: String(r.id),
          source: String(r.character_a_id),
          target: String(r.character_b_id),
          type: 'straight',
          label: labelled ? edgeLabel(r) : undefined,
          labelStyle: { fontSize: 11, fill: hot ? '#e3cb9f' : '#8b816d' },
          labelBgStyle: { fill: '#161411', fillOpacity: 0.9 },
          labelBgPadding: [4, 2] as [number, number],
          labelBgBorderRadius: 4,
          style: { stroke: colour, strokeWidth: hot ? 2.4 : 1.4, opacity: focus && !hot ? 0.15 : 1 },
          markerEnd: { type: MarkerType.ArrowClosed, width: 14, height: 14, color: colour },
        };
      }),
    [edgesDrawn, focusEdges, showAllLabels, focus],
  );

  const onNodesChange = useCallback((changes: NodeChangeset) => {
    const all = changes.toArray();
    for (const c of all) {
      if (c.type === 'dimensions' && c.dimensions) measured.current.set(c.id, c.dimensions);
    }
    const moves = all.filter(
      (c): c is Extract<NodeChange, { type: 'position' }> => c.type === 'position' && finitePoint(c.position),
    );
    if (!moves.length) return;
    setOnCanvas((prev) => {
      const next = new Map(prev);
      for (const m of moves) next.set(m.id, { x: m.position!.x, y: m.position!.y });
      return next;
    });
  }, []);

  const { onSavePosition } = props;
  const onNodeDragStop = useCallback(
    (_: unknown, node: Node) => {
      if (finitePoint(node.position)) onSavePosition(node.id, { x: node.position.x, y: node.position.y });
    },
    [onSavePosition],
  );

  useEffect(() => setFocus(null), [showSecondary]);

  const onNodeClick = useCallback((_: unknown, n: Node) => setFocus((f) => (f === n.id ? null : n.id)), []);
  const onPaneClick = useCallback(() => setFocus(null), []);
  const latest = useRef({ relationships, onEditRelationship: props.onEditRelationship });
  latest.current = { relationships, onEditRelationship: props.onEditRelationship };
  const onEdgeClick = useCallback((_: unknown, e: Edge) => {
    const r = latest.current.relationships.find((x) => String(x.id) === e.id);
    if (r) latest.current.onEditRelationship(r);
  }, []);

  const secondaryCount = characters.filter((c) => !isMain(c)).length;
  const focused = focus ? characters.find((c) => c.id === focus) : undefined;
  const focusRels = focus
    ? relationships.filter((r) => r.character_a_id === focus || r.character_b_id === focus)
    : [];

  return (
    <div>
      <div className="qn-row" style={{ marginBottom: 8, flexWrap: 'wrap' }}>
        <label className="qn-small">
          <input type="checkbox" checked={showSecondary} onChange={(e) => setShowSecondary(e.target.checked)} />{' '}
          显示次要角色（当前 {secondaryCount} 位未入图）
        </label>
        {focused ? <span className="qn-small">已聚焦：{String(focused.name ?? '')}，再次点击可取消</span> : null}
        <span className="qn-spacer" />
        <span className="qn-small qn-muted">拖动气泡可排列 · 位置自动保存</span>
        <button type="button" className="qn-btn" title="清除已保存的拖动位置，重新自动布局" onClick={props.onReset}>
          重置布局
        </button>
      </div>
      <div className="qn-graph-wrap" data-testid="relationship-graph">
        {nodes.length === 0 ? (
          <div className="qn-graph-overlay">
            图谱为空：还没有主要角色。可勾选“显示次要角色”，或在人物卡把角色定位改为主要角色。
          </div>
        ) : null}
        <ReactFlow
          nodes={nodes}
          edges={edges}
          onNodesChange={onNodesChange}
          onNodeDragStop={onNodeDragStop}
          onNodeClick={onNodeClick}
          onEdgeClick={onEdgeClick}
          onPaneClick={onPaneClick}
          nodesConnectable={false}
          elementsSelectable={false}
          fitView
          fitViewOptions={FIT_VIEW_OPTIONS}
          minZoom={0.4}
          maxZoom={1.6}
          proOptions={PRO_OPTIONS}
        >
          <Background variant={BackgroundVariant.Dots} gap={18} size={1} color="#4a4337" />
          <Controls position="bottom-right" showInteractive={false} />
        </ReactFlow>
        {focused ? (
          <div className="qn-focus-panel" data-testid="focus-panel">
            <div className="qn-row">
              <b>{String(focused.name ?? '')}</b>
              {isMain(focused) ? <Badge tone="accent">主要</Badge> : null}
              <span className="qn-spacer" />
              <button type="button" className="qn-icon-btn" aria-label="关闭" onClick={() => setFocus(null)}>
                ×
              </button>
            </div>
            {focusRels.length === 0 ? <p className="qn-small">暂无关系。点「新增关系」建立连接。</p> : null}
            {focusRels.map((r) => {
              const other = r.character_a_id === focus ? r.character_b_id : r.character_a_id;
              const colour = relationColour(String(r.relation_type ?? ''));
              return (
                <div
                  key={String(r.id)}
                  className="qn-focus-row"
                  title="点击编辑该关系"
                  onClick={() => props.onEditRelationship(r)}
                >
                  <span>{nameOf(characters, other)}</span>
                  <span className="qn-badge" style={{ color: colour, background: `${colour}22` }}>
                    {String(r.relation_type || '—')}
                  </span>
                  <span className="qn-small">{String(r.status ?? '')}</span>
                </div>
              );
            })}
            <button
              type="button"
              className="qn-btn qn-btn-block"
              style={{ marginTop: 8 }}
              onClick={() => props.onEditCharacter(focused)}
            >
              编辑「{String(focused.name ?? '')}」资料
            </button>
          </div>
        ) : null}
      </div>
    </div>
  );
}
