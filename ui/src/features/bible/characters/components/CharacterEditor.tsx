// The character editor: an unsaved copy of one character, the naming and
// reference assistants (background jobs of the core), and saving through
// `upsert_character`. Assistant answers are model text: they only ever fill
// text fields and chips, never markup.
import { useEffect, useState } from 'react';
import type { Row } from '../../../../shared/normalize';
import { refreshProjectData, useBook } from '../../../../shared/book';
import { errorMessage } from '../../../../shared/bridge';
import { showAlert } from '../../../../shared/dialogs';
import { isPlainEnter } from '../../../../shared/keys';
import { Modal, SaveFooter } from '../../../../shared/Modal';
import { Field, newId, splitList, txt } from '../../../../shared/fields';
import { saveBibleRecord } from '../../api/saveRecord';
import { runTask } from '../../../../shared/taskRun';
import { aliasesOf, parseStateText, stateToText } from '../characterText';

interface Candidate {
  name: string;
  reason: string;
}

const TRAITS = ['background', 'appearance', 'personality', 'abilities', 'goals'] as const;

/** Fields shown side by side when this editor and another writer both changed them. */
const CONFLICT_FIELDS: Record<string, string> = {
  name: '姓名',
  aliases: '别名',
  background: '身份背景',
  appearance: '外貌',
  personality: '性格',
  abilities: '能力',
  goals: '目标',
  secrets: '秘密',
  arc_notes: '成长弧线',
  voice: '语言指纹',
  current_state: '当前状态',
};

export function CharacterEditor({ draft, onClose }: { draft: Row | null; onClose: () => void }) {
  const pid = useBook((s) => s.currentProjectId);
  const [c, setC] = useState<Row>({});
  const [aliasText, setAliasText] = useState<string | null>(null);
  const [stateText, setStateText] = useState<string | null>(null);
  const [candidates, setCandidates] = useState<Candidate[]>([]);
  const [naming, setNaming] = useState(false);
  const [reference, setReference] = useState('');
  const [referencing, setReferencing] = useState(false);

  useEffect(() => {
    setC(draft ?? {});
    setAliasText(null);
    setStateText(null);
    setCandidates([]);
    setReference('');
  }, [draft]);
  useEffect(() => {
    setCandidates([]);
  }, [pid]);

  const set = (k: string, v: unknown) => setC((x) => ({ ...x, [k]: v }));
  const role = c.role_type === 'protagonist' ? 'protagonist' : 'supporting';

  const save = async () => {
    const name = txt(c, 'name').trim();
    if (!name || !pid) return;
    const item: Row = {
      ...c,
      id: txt(c, 'id') || newId(),
      project_id: pid,
      name,
      role_type: role,
      aliases: aliasText === null ? aliasesOf(c.aliases) : splitList(aliasText),
      current_state: stateText === null ? (c.current_state ?? {}) : parseStateText(stateText),
    };
    try {
      await saveBibleRecord({
        kind: 'character',
        command: 'upsert_character',
        list: 'list_characters',
        name: `人物「${name}」`,
        item,
        opened: draft?.id ? draft : null,
        fields: CONFLICT_FIELDS,
      });
    } catch (e) {
      void showAlert(`保存失败：${errorMessage(e)}`);
      return;
    }
    await refreshProjectData(pid);
    onClose();
  };

  const nameIt = async () => {
    setCandidates([]);
    setNaming(true);
    try {
      const res = await runTask<{ candidates?: Candidate[] }>('character_naming', {
        projectId: pid,
        roleType: role,
        appearance: txt(c, 'appearance'),
        personality: txt(c, 'personality'),
        abilities: txt(c, 'abilities'),
        goals: txt(c, 'goals'),
      });
      const list = Array.isArray(res?.candidates) ? res.candidates : [];
      setCandidates(list.filter((x) => x && typeof x.name === 'string' && x.name).map((x) => ({ name: x.name, reason: String(x.reason ?? '') })));
    } catch (e) {
      void showAlert(`AI 起名失败：${errorMessage(e)}`);
    } finally {
      setNaming(false);
    }
  };

  const fromReference = async () => {
    const ref = reference.trim();
    if (!ref || referencing) return;
    setReferencing(true);
    try {
      const res = await runTask<{ traits?: Record<string, unknown> }>('character_reference', {
        projectId: pid,
        reference: ref,
        roleType: role,
        name: txt(c, 'name'),
      });
      const traits = res?.traits ?? {};
      setC((x) => {
        const next = { ...x };
        for (const k of TRAITS) {
          const v = traits[k];
          if (typeof v === 'string' && v.trim()) next[k] = v;
        }
        return next;
      });
    } catch (e) {
      void showAlert(`参考生成失败：${errorMessage(e)}`);
    } finally {
      setReferencing(false);
    }
  };

  const area = (key: string, label: string, hint?: string, placeholder?: string, rows = 2) => (
    <Field label={label} hint={hint}>
      <textarea
        className="qn-textarea"
        rows={rows}
        style={{ minHeight: rows * 24 }}
        placeholder={placeholder}
        value={txt(c, key)}
        onChange={(e) => set(key, e.target.value)}
      />
    </Field>
  );

  return (
    <Modal
      open={draft !== null}
      title={draft?.id ? `编辑：${txt(draft, 'name')}` : '新增人物'}
      width={640}
      onClose={onClose}
      footer={<SaveFooter onCancel={onClose} onSave={() => void save()} />}
    >
      <div className="qn-grid2">
        <Field label="姓名 *">
          <div className="qn-row">
            <input className="qn-input" style={{ flex: 1 }} aria-label="姓名" value={txt(c, 'name')} onChange={(e) => set('name', e.target.value)} />
            <button type="button" className="qn-btn" title="根据下方特征由 AI 生成候选名" disabled={naming} onClick={() => void nameIt()}>
              {naming ? (
                <>
                  <span className="qn-spinner" /> 起名中
                </>
              ) : (
                'AI 起名'
              )}
            </button>
          </div>
        </Field>
        <Field label="角色定位">
          <select className="qn-select" aria-label="角色定位" value={role} onChange={(e) => set('role_type', e.target.value)}>
            <option value="protagonist">主要角色</option>
            <option value="supporting">次要角色</option>
          </select>
        </Field>
      </div>
      <Field label="别名" hint="逗号分隔">
        <input
          className="qn-input"
          aria-label="别名"
          value={aliasText ?? aliasesOf(c.aliases).join(', ')}
          onChange={(e) => setAliasText(e.target.value)}
        />
      </Field>
      {candidates.length ? (
        <div className="qn-chips" data-testid="name-candidates">
          {candidates.map((k) => (
            <button key={k.name} type="button" className="qn-chip" title={k.reason} onClick={() => set('name', k.name)}>
              {k.name} <small>{k.reason}</small>
            </button>
          ))}
        </div>
      ) : null}
      <Field
        label="AI 参考生成（可选）"
        hint="输入像某部作品的某个角色，AI 参照其气质生成原创的外貌/性格/能力/目标，填充到下方各栏"
      >
        <div className="qn-row">
          <input
            className="qn-input"
            style={{ flex: 1 }}
            aria-label="参考角色"
            placeholder="例：像武侠小说里沉默寡言的独行剑客 / 像宫廷剧里步步为营的女官"
            value={reference}
            onChange={(e) => setReference(e.target.value)}
            onKeyDown={(e) => {
              if (isPlainEnter(e)) {
                e.preventDefault();
                void fromReference();
              }
            }}
          />
          <button type="button" className="qn-btn" disabled={referencing || !reference.trim()} onClick={() => void fromReference()}>
            {referencing ? '生成中…' : '生成设定'}
          </button>
        </div>
      </Field>
      {area(
        'background',
        '身份背景',
        '出身、所属势力/家族、当前社会身份（防失忆关键事实，生成时会严格约束）',
        '例：青云宗外门弃徒，实为没落皇族旁支；现以散修身份游走东境',
      )}
      <div className="qn-grid2">
        {area('appearance', '外貌')}
        {area('personality', '性格')}
        {area('abilities', '能力 / 等级')}
        {area('goals', '目标')}
      </div>
      {area('secrets', '秘密', 'AI 会遵守秘密不被无关角色得知')}
      {area('arc_notes', '成长弧线备注')}
      {area(
        'voice',
        '语言指纹（口头禅 / 语气特征）',
        '生成与一致性复核时注入，保持对话声音统一、不同角色说话不像同一个人',
        '例：语速偏慢、惜字如金；紧张时会重复「我说真的」；惯用反问收尾',
      )}
      <Field label="当前状态（结构化）" hint="每行一个：键=值，如 伤势=左臂骨折；修为=筑基三层">
        <textarea
          className="qn-textarea qn-mono"
          aria-label="当前状态"
          rows={4}
          value={stateText ?? stateToText(c.current_state)}
          onChange={(e) => setStateText(e.target.value)}
        />
      </Field>
    </Modal>
  );
}
