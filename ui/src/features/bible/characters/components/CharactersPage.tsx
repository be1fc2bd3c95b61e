// The page "人物与关系": main characters as cards, secondary ones as rows,
// the character editor, and the relationship section below.
import { useEffect, useState } from 'react';
import type { Row } from '../../../../shared/normalize';
import type { Character } from '../../../../shared/records';
import { useBible } from '../../store/bibleStore';
import { refreshProjectData, useBook } from '../../../../shared/book';
import { deleteCharacter } from '../api';
import { showConfirm } from '../../../../shared/dialogs';
import { formatTimestamp } from '../../../../shared/format';
import { Badge, NeedsProject, txt } from '../../../../shared/fields';
import '../../../../shared/records.css';
import { CharacterEditor } from './CharacterEditor';
import { aliasesOf, stateEntries } from '../characterText';
import { isMain } from '../graphModel';
import { RelationshipSection } from './RelationshipSection';
import { useEntryRequest } from '../../../../shared/entryRequest';

const CARD_FIELDS: [string, string][] = [
  ['background', '背景'],
  ['appearance', '外貌'],
  ['personality', '性格'],
  ['voice', '语言'],
  ['abilities', '能力'],
  ['goals', '目标'],
  ['secrets', '秘密'],
];

function shorten(s: string, n = 40): string {
  return s.length > n ? `${s.slice(0, n)}…` : s;
}

export function CharactersPage() {
  return (
    <NeedsProject>
      <CharactersBody />
    </NeedsProject>
  );
}

function CharactersBody() {
  const pid = useBook((s) => s.currentProjectId);
  const characters = useBible((s) => s.characters);
  const [editing, setEditing] = useState<Row | null>(null);
  useEffect(() => setEditing(null), [pid]);
  useEntryRequest('character', characters, setEditing);

  const mains = characters.filter(isMain);
  const others = characters.filter((c) => !isMain(c));
  const blank = (role: string): Row => ({ name: '', aliases: [], role_type: role, current_state: {} });

  const remove = async (c: Character) => {
    if (!(await showConfirm(`删除人物 ${txt(c, 'name')}？其关联关系将保留但显示异常。`))) return;
    await deleteCharacter(c.id);
    if (pid) await refreshProjectData(pid);
  };
  const actions = (c: Character) => (
    <>
      <button type="button" className="qn-link" onClick={() => setEditing(c)}>
        编辑
      </button>
      <button type="button" className="qn-link qn-danger" onClick={() => void remove(c)}>
        删除
      </button>
    </>
  );

  return (
    <div className="qn-page">
      <div className="qn-page-head">
        <h1 className="qn-page-title">人物与关系</h1>
        <div className="qn-row">
          <button type="button" className="qn-btn qn-btn-primary" onClick={() => setEditing(blank('protagonist'))}>
            主要角色
          </button>
          <button type="button" className="qn-btn" onClick={() => setEditing(blank('supporting'))}>
            次要角色
          </button>
        </div>
      </div>
      <p className="qn-note">
        「当前状态」是防失忆的核心：每章定稿后 AI 会提取状态变化与首次登场的新角色生成提案，你确认后才会更新到这里。
      </p>
      <div className="qn-section">
        <h2 className="qn-section-title">主要角色（{mains.length}）</h2>
        {mains.length === 0 ? (
          <p className="qn-muted">还没有主要角色。主角会拥有更大的信息卡，并在下方自动成为关系分组中心。</p>
        ) : (
          <div className="qn-char-cards" style={{ marginTop: 10 }}>
            {mains.map((c) => (
              <div key={String(c.id)} className="qn-char-card" data-testid="character-card">
                <div className="qn-char-card-head">
                  <span className="qn-char-name">{txt(c, 'name')}</span>
                  <Badge tone="accent">主要</Badge>
                  {aliasesOf(c.aliases).map((a) => (
                    <Badge key={a}>{a}</Badge>
                  ))}
                  <span className="qn-spacer" />
                  {actions(c)}
                </div>
                {CARD_FIELDS.filter(([k]) => txt(c, k)).map(([k, label]) => (
                  <div key={k} className="qn-char-line">
                    <b>{label}</b>
                    {txt(c, k)}
                  </div>
                ))}
                {stateEntries(c.current_state).map(([k, v]) => (
                  <div key={`s-${k}`} className="qn-char-line">
                    <b>状态·{k}</b>
                    {v}
                  </div>
                ))}
                <div className="qn-small qn-muted">{formatTimestamp(c.updated_at as number)}</div>
              </div>
            ))}
          </div>
        )}
      </div>
      <div className="qn-section">
        <h2 className="qn-section-title">次要角色（{others.length}）</h2>
        {others.length === 0 ? (
          <p className="qn-muted">暂无次要角色。</p>
        ) : (
          <div className="qn-rows" style={{ marginTop: 10 }}>
            {others.map((c) => (
              <div key={String(c.id)} className="qn-list-row" data-testid="character-row">
                <b>{txt(c, 'name')}</b>
                {aliasesOf(c.aliases)
                  .slice(0, 3)
                  .map((a) => (
                    <Badge key={a}>{a}</Badge>
                  ))}
                <span className="qn-muted qn-clip">{shorten(txt(c, 'abilities'))}</span>
                <span className="qn-clip" style={{ flex: 1 }}>
                  {stateEntries(c.current_state)
                    .map(([k, v]) => `${k}:${v}`)
                    .join('；')}
                </span>
                {actions(c)}
              </div>
            ))}
          </div>
        )}
      </div>
      <RelationshipSection onEditCharacter={setEditing} />
      <CharacterEditor draft={editing} onClose={() => setEditing(null)} />
    </div>
  );
}
