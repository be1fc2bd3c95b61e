// The section "人物关系" of the characters page: graph or list view, the
// button "新增关系", the relationship editor, and the book's remembered
// bubble positions (loaded when the book changes; failures stay quiet).
import { useCallback, useEffect, useState } from 'react';
import type { Row } from '../../../../shared/normalize';
import type { Character, Relationship } from '../../../../shared/records';
import { useBible } from '../../store/bibleStore';
import { refreshProjectData, useBook } from '../../../../shared/book';
import { clearGraphPositions, deleteRelationship, listGraphPositions, saveGraphPosition, saveRelationship } from '../api';
import { showAlert } from '../../../../shared/dialogs';
import { Modal, SaveFooter } from '../../../../shared/Modal';
import { Field, newId, txt } from '../../../../shared/fields';
import { finitePoint, isMain, relationColour, type Point } from '../graphModel';
import { RelationshipGraph } from './RelationshipGraph';

function nameOf(characters: Character[], id: unknown): string {
  const c = characters.find((x) => x.id === id);
  return c ? String(c.name ?? '') : '?';
}

function RelationChip({ type }: { type: string }) {
  const colour = relationColour(type);
  return (
    <span className="qn-badge" style={{ color: colour, background: `${colour}22` }}>
      {type || '—'}
    </span>
  );
}

function RelationshipList({
  characters,
  relationships,
  onEdit,
}: {
  characters: Character[];
  relationships: Relationship[];
  onEdit: (r: Relationship) => void;
}) {
  const pid = useBook((s) => s.currentProjectId);
  const mains = characters.filter(isMain);
  const mainIds = new Set(mains.map((c) => c.id));
  const remove = async (r: Relationship) => {
    await deleteRelationship(r.id);
    if (pid) await refreshProjectData(pid);
  };
  const row = (r: Relationship, leftId: unknown) => {
    const rightId = r.character_a_id === leftId ? r.character_b_id : r.character_a_id;
    const notes = txt(r, 'history_notes');
    return (
      <div className="qn-list-row" key={`${String(leftId)}-${String(r.id)}`} data-testid="relationship-row">
        <span>{nameOf(characters, leftId)}</span>—<RelationChip type={txt(r, 'relation_type')} />—
        <span>{nameOf(characters, rightId)}</span>
        {txt(r, 'status') ? <span className="qn-badge">{txt(r, 'status')}</span> : null}
        <span className="qn-clip qn-muted" title={notes} style={{ flex: 1 }}>
          {notes.split('\n')[0]}
        </span>
        <button type="button" className="qn-link" onClick={() => onEdit(r)}>
          编辑
        </button>
        <button type="button" className="qn-link qn-danger" onClick={() => void remove(r)}>
          删除
        </button>
      </div>
    );
  };
  const others = relationships.filter((r) => !mainIds.has(r.character_a_id) && !mainIds.has(r.character_b_id));
  return (
    <div>
      {mains.map((c) => {
        const rs = relationships.filter((r) => r.character_a_id === c.id || r.character_b_id === c.id);
        if (!rs.length) return null;
        return (
          <div key={String(c.id)} className="qn-section">
            <div className="qn-small qn-muted">{String(c.name ?? '')} 的关系</div>
            <div className="qn-rows">{rs.map((r) => row(r, c.id))}</div>
          </div>
        );
      })}
      {others.length ? (
        <div className="qn-section">
          <div className="qn-small qn-muted">其他关联</div>
          <div className="qn-rows">{others.map((r) => row(r, r.character_a_id))}</div>
        </div>
      ) : null}
    </div>
  );
}

function RelationshipEditor({
  draft,
  characters,
  onClose,
}: {
  draft: Row | null;
  characters: Character[];
  onClose: () => void;
}) {
  const [r, setR] = useState<Row>({});
  useEffect(() => setR(draft ?? {}), [draft]);
  const pid = useBook((s) => s.currentProjectId);
  const set = (k: string, v: string) => setR((x) => ({ ...x, [k]: v }));
  const save = async () => {
    const a = txt(r, 'character_a_id');
    const b = txt(r, 'character_b_id');
    if (!a || !b || a === b) {
      void showAlert('请选择两个不同的人物');
      return;
    }
    if (!pid) return;
    await saveRelationship({
      ...r,
      id: txt(r, 'id') || newId(),
      project_id: pid,
      relation_type: txt(r, 'relation_type'),
      status: txt(r, 'status'),
      history_notes: txt(r, 'history_notes'),
    });
    await refreshProjectData(pid);
    onClose();
  };
  const picker = (key: string, label: string) => (
    <Field label={label}>
      <select className="qn-select" value={txt(r, key)} onChange={(e) => set(key, e.target.value)} aria-label={label}>
        <option value="">—</option>
        {characters.map((c) => (
          <option key={String(c.id)} value={String(c.id)}>
            {isMain(c) ? '★ ' : ''}
            {String(c.name ?? '')}
          </option>
        ))}
      </select>
    </Field>
  );
  return (
    <Modal
      open={draft !== null}
      title={draft?.id ? '编辑关系' : '新增关系'}
      onClose={onClose}
      footer={<SaveFooter onCancel={onClose} onSave={() => void save()} />}
    >
      <div className="qn-grid2">
        {picker('character_a_id', '人物 A')}
        {picker('character_b_id', '人物 B')}
        <Field label="关系类型" hint="师徒/仇敌/暗恋/同盟…">
          <input className="qn-input" value={txt(r, 'relation_type')} onChange={(e) => set('relation_type', e.target.value)} />
        </Field>
        <Field label="当前状态">
          <input className="qn-input" value={txt(r, 'status')} onChange={(e) => set('status', e.target.value)} />
        </Field>
      </div>
      <Field label="变化历史">
        <textarea className="qn-textarea" value={txt(r, 'history_notes')} onChange={(e) => set('history_notes', e.target.value)} />
      </Field>
    </Modal>
  );
}

export function RelationshipSection({ onEditCharacter }: { onEditCharacter: (c: Row) => void }) {
  const pid = useBook((s) => s.currentProjectId);
  const characters = useBible((s) => s.characters);
  const relationships = useBible((s) => s.relationships);
  const [mode, setMode] = useState<'graph' | 'list'>('graph');
  const [editing, setEditing] = useState<Row | null>(null);
  const [saved, setSaved] = useState<Map<string, Point>>(new Map());
  // The book whose kept positions have been read: the graph waits for them,
  // so its nodes do not appear in the default layout and then jump.
  const [savedFor, setSavedFor] = useState<string | null>(null);
  const [layoutVersion, setLayoutVersion] = useState(0);

  useEffect(() => {
    setEditing(null);
    setMode('graph');
    setSaved(new Map());
    if (!pid) return;
    let live = true;
    listGraphPositions(pid)
      .then((rows) => {
        if (!live || !Array.isArray(rows)) return;
        const m = new Map<string, Point>();
        for (const p of rows) {
          const pt = { x: p.x, y: p.y };
          if (finitePoint(pt)) m.set(String(p.node_id), pt);
        }
        setSaved(m);
      })
      .catch(() => undefined)
      .finally(() => {
        if (live) setSavedFor(pid);
      });
    return () => {
      live = false;
    };
  }, [pid]);

  const onSavePosition = useCallback(
    (id: string, p: Point) => {
      if (!pid) return;
      setSaved((prev) => new Map(prev).set(id, p));
      void saveGraphPosition(pid, id, p.x, p.y);
    },
    [pid],
  );
  const onReset = useCallback(() => {
    if (!pid) return;
    void clearGraphPositions(pid);
    setSaved(new Map());
    setLayoutVersion((v) => v + 1);
  }, [pid]);

  const empty = relationships.length === 0 && characters.length < 2;
  return (
    <div className="qn-section">
      <div className="qn-section-head">
        <h2 className="qn-section-title">人物关系</h2>
        <div className="qn-seg">
          <button type="button" className={mode === 'graph' ? 'on' : ''} onClick={() => setMode('graph')}>
            图谱
          </button>
          <button type="button" className={mode === 'list' ? 'on' : ''} onClick={() => setMode('list')}>
            列表
          </button>
        </div>
        <span className="qn-spacer" />
        <button
          type="button"
          className="qn-btn"
          disabled={characters.length < 2}
          onClick={() =>
            setEditing({
              character_a_id: characters[0]?.id,
              character_b_id: characters[1]?.id,
              relation_type: '',
              status: '',
            })
          }
        >
          新增关系
        </button>
      </div>
      {empty ? (
        <p className="qn-muted">先创建至少两位人物，即可建立关系图谱。</p>
      ) : mode === 'graph' ? (
        savedFor !== pid ? null : (
          <RelationshipGraph
            characters={characters}
            relationships={relationships}
            saved={saved}
            layoutVersion={layoutVersion}
            onSavePosition={onSavePosition}
            onReset={onReset}
            onEditRelationship={setEditing}
            onEditCharacter={onEditCharacter}
          />
        )
      ) : (
        <RelationshipList characters={characters} relationships={relationships} onEdit={setEditing} />
      )}
      <RelationshipEditor draft={editing} characters={characters} onClose={() => setEditing(null)} />
    </div>
  );
}
