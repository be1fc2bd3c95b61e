// The world-settings page "世界观设定": the category filter, the tree of
// entries (势力 and 地理 entries may nest), deleting with the children lifted
// one level, and the entry editor.
import { useEffect, useState } from 'react';
import type { Row } from '../../../../shared/normalize';
import type { WorldSetting } from '../../../../shared/records';
import { refreshProjectData, useBook } from '../../../../shared/book';
import { errorMessage } from '../../../../shared/bridge';
import { deleteWorldSetting } from '../api';
import { showAlert, showConfirm } from '../../../../shared/dialogs';
import { EmptyState } from '../../../../shared/EmptyState';
import { formatTimestamp } from '../../../../shared/format';
import { Modal, SaveFooter } from '../../../../shared/Modal';
import { Badge, Field, NeedsProject, newId, splitList, txt } from '../../../../shared/fields';
import '../../../../shared/records.css';
import { saveBibleRecord } from '../../api/saveRecord';
import { buildTree, CATEGORIES, childrenOf, parentOptions, type TreeNode } from '../worldTree';
import { useEntryRequest } from '../../../../shared/entryRequest';

const STATEFUL = new Set(['势力', '地理']);

function tagsOf(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

export function WorldPage() {
  return (
    <NeedsProject>
      <WorldBody />
    </NeedsProject>
  );
}

function WorldBody() {
  const pid = useBook((s) => s.currentProjectId);
  const world = useBook((s) => s.world);
  const [filter, setFilter] = useState('全部');
  const [editing, setEditing] = useState<Row | null>(null);
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  useEffect(() => setEditing(null), [pid]);
  useEntryRequest('world', world, setEditing);

  const shown = filter === '全部' ? world : world.filter((w) => w.category === filter);
  const tree = buildTree(shown);
  // Once any entry has children, leaves keep the toggle's room so the
  // category badges line up.
  const anyBranch = shown.some((w) => typeof w.parent_id === 'string' && w.parent_id);

  const remove = async (e: WorldSetting) => {
    const kids = childrenOf(world, String(e.id));
    const msg = `删除「${txt(e, 'title')}」？` + (kids.length ? `\n其 ${kids.length} 个子条目将上移一级。` : '');
    if (!(await showConfirm(msg))) return;
    // The core lifts the children one level as it deletes, changing only
    // their parent: a child edited elsewhere keeps that edit.
    await deleteWorldSetting(e.id);
    if (pid) await refreshProjectData(pid);
  };

  const card = (n: TreeNode<WorldSetting>) => {
    const e = n.entry;
    const id = String(e.id);
    const open = !collapsed.has(id);
    return (
      <div key={id}>
        <div className="qn-entry" data-testid="world-entry">
          <div className="qn-entry-head">
            {n.children.length ? (
              <button
                type="button"
                className="qn-toggle"
                title={open ? '收起子条目' : '展开子条目'}
                onClick={() =>
                  setCollapsed((s) => {
                    const next = new Set(s);
                    if (next.has(id)) next.delete(id);
                    else next.add(id);
                    return next;
                  })
                }
              >
                {open ? '▾' : '▸'}
              </button>
            ) : anyBranch ? (
              <span className="qn-toggle" aria-hidden="true" />
            ) : null}
            <Badge tone="blue">{txt(e, 'category')}</Badge>
            <span className="qn-entry-title">{txt(e, 'title')}</span>
            {tagsOf(e.tags).map((t) => (
              <Badge key={t}>{t}</Badge>
            ))}
            <span className="qn-spacer" />
            <span className="qn-small qn-muted">{formatTimestamp(e.updated_at as number)}</span>
            <button type="button" className="qn-link" onClick={() => setEditing(e)}>
              编辑
            </button>
            <button type="button" className="qn-link qn-danger" onClick={() => void remove(e)}>
              删除
            </button>
          </div>
          {txt(e, 'current_state').trim() ? (
            <div className="qn-entry-body">
              <b>当前状态</b> {txt(e, 'current_state')}
            </div>
          ) : null}
          {txt(e, 'content') ? <div className="qn-entry-body">{txt(e, 'content')}</div> : null}
        </div>
        {n.children.length && open ? <div className="qn-tree-children">{n.children.map(card)}</div> : null}
      </div>
    );
  };

  return (
    <div className="qn-page">
      <div className="qn-page-head">
        <h1 className="qn-page-title">世界观设定</h1>
        <div className="qn-row">
          <select className="qn-select" aria-label="类别筛选" value={filter} onChange={(e) => setFilter(e.target.value)}>
            <option value="全部">全部</option>
            {CATEGORIES.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
          <button
            type="button"
            className="qn-btn qn-btn-primary"
            onClick={() => setEditing({ category: filter === '全部' ? '地理' : filter, tags: [], title: '', content: '' })}
          >
            新增条目
          </button>
        </div>
      </div>
      <p className="qn-note">
        建议先建立：力量体系等级、核心世界规则、主要势力与地理（势力/地理可设置上下级形成树状结构，
        其「当前状态」会随剧情定稿由 AI 提取更新提案，确认后生效，并注入生成约束）。
      </p>
      {tree.length === 0 ? <EmptyState text="暂无设定条目。建议先建立：力量体系等级、核心世界规则、主要势力。" /> : tree.map(card)}
      <WorldEditor draft={editing} onClose={() => setEditing(null)} />
    </div>
  );
}

function WorldEditor({ draft, onClose }: { draft: Row | null; onClose: () => void }) {
  const pid = useBook((s) => s.currentProjectId);
  const world = useBook((s) => s.world);
  const [e, setE] = useState<Row>({});
  const [tagText, setTagText] = useState<string | null>(null);
  useEffect(() => {
    setE(draft ?? {});
    setTagText(null);
  }, [draft]);
  const set = (k: string, v: unknown) => setE((x) => ({ ...x, [k]: v }));
  const category = txt(e, 'category') || '地理';
  const options = parentOptions(world, { ...e, category });

  const save = async () => {
    const title = txt(e, 'title').trim();
    if (!title) {
      void showAlert('请填写标题');
      return;
    }
    if (!pid) return;
    const item: Row = {
      ...e,
      id: txt(e, 'id') || newId(),
      project_id: pid,
      category,
      title,
      content: txt(e, 'content'),
      tags: tagText === null ? tagsOf(e.tags) : splitList(tagText),
      related_ids: Array.isArray(e.related_ids) ? e.related_ids : [],
      is_manual: true,
      updated_at: Date.now(),
      current_state: txt(e, 'current_state'),
      parent_id: typeof e.parent_id === 'string' && e.parent_id ? e.parent_id : null,
    };
    try {
      await saveBibleRecord({
        kind: 'world',
        command: 'upsert_world_setting',
        list: 'list_world_settings',
        name: `设定《${title}》`,
        item,
        opened: draft?.id ? draft : null,
        fields: { title: '标题', content: '内容', current_state: '当前状态', tags: '标签' },
      });
    } catch (err) {
      void showAlert(`保存失败：${errorMessage(err)}`);
      return;
    }
    await refreshProjectData(pid);
    onClose();
  };

  return (
    <Modal
      open={draft !== null}
      title={draft?.id ? '编辑条目' : '新增条目'}
      width={640}
      onClose={onClose}
      footer={<SaveFooter onCancel={onClose} onSave={() => void save()} />}
    >
      <div className="qn-grid2">
        <Field label="类别">
          <select
            className="qn-select"
            aria-label="类别"
            value={category}
            onChange={(ev) => setE((x) => ({ ...x, category: ev.target.value, parent_id: null }))}
          >
            {CATEGORIES.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </Field>
        <Field label="标题">
          <input
            className="qn-input"
            aria-label="标题"
            placeholder="例：青云宗 / 灵气复苏纪元"
            value={txt(e, 'title')}
            onChange={(ev) => set('title', ev.target.value)}
          />
        </Field>
      </div>
      <Field label="上级条目（树状）" hint="仅同类别可选；势力可挂下属势力，地理可挂包含区域">
        <select
          className="qn-select"
          aria-label="上级条目"
          value={txt(e, 'parent_id')}
          onChange={(ev) => set('parent_id', ev.target.value || null)}
        >
          <option value="">（无，作为顶层）</option>
          {options.map((o) => (
            <option key={String(o.id)} value={String(o.id)}>
              {txt(o, 'title')}
            </option>
          ))}
        </select>
      </Field>
      <Field label="内容" hint="生成时会作为硬性约束注入，规则类条目务必明确">
        <textarea
          className="qn-textarea"
          rows={5}
          aria-label="内容"
          placeholder="例：死者不可复活；金丹期以下无法飞行；传送阵每月只开启一次…"
          value={txt(e, 'content')}
          onChange={(ev) => set('content', ev.target.value)}
        />
      </Field>
      {STATEFUL.has(category) ? (
        <Field label="当前状态" hint="随剧情演变的最新状态；定稿后 AI 会提取变化生成提案，你确认后更新">
          <textarea
            className="qn-textarea"
            rows={2}
            aria-label="当前状态"
            placeholder="例：与主角结盟，正在争夺东境矿脉 / 城墙半毁，重建中"
            value={txt(e, 'current_state')}
            onChange={(ev) => set('current_state', ev.target.value)}
          />
        </Field>
      ) : null}
      <Field label="标签" hint="逗号分隔，用于生成时按细纲关键词匹配">
        <input
          className="qn-input"
          aria-label="标签"
          placeholder="例：修炼, 等级"
          value={tagText ?? tagsOf(e.tags).join(', ')}
          onChange={(ev) => setTagText(ev.target.value)}
        />
      </Field>
    </Modal>
  );
}
