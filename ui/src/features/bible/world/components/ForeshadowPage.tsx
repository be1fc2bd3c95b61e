// The foreshadowing board "伏笔追踪": threads still open, threads handled,
// "标记回收" for an open one, and the editor.
import { useEffect, useState } from 'react';
import type { Row } from '../../../../shared/normalize';
import type { Foreshadowing } from '../../../../shared/records';
import { useBible } from '../../store/bibleStore';
import { refreshProjectData, useBook } from '../../../../shared/book';
import { errorMessage } from '../../../../shared/bridge';
import { deleteForeshadowing } from '../api';
import { showAlert, showConfirm } from '../../../../shared/dialogs';
import { Modal, SaveFooter } from '../../../../shared/Modal';
import { Badge, Field, NeedsProject, txt, type BadgeTone } from '../../../../shared/fields';
import '../../../../shared/records.css';
import { saveBibleRecord } from '../../api/saveRecord';
import { useEntryRequest } from '../../../../shared/entryRequest';

const FORESHADOW_FIELDS = { title: '伏笔标题', description: '描述', status: '状态' };

function saveForeshadowing(item: Row, opened: Row | null) {
  return saveBibleRecord({
    kind: 'foreshadowing',
    command: 'upsert_foreshadowing',
    list: 'list_foreshadowings',
    name: `伏笔《${txt(item, 'title')}》`,
    item,
    opened,
    fields: FORESHADOW_FIELDS,
  }).catch((e) => {
    void showAlert(`保存失败：${errorMessage(e)}`);
    throw e;
  });
}

const STATUS: Record<string, [string, BadgeTone]> = {
  planted: ['已埋下', 'yellow'],
  paid_off: ['已回收', 'green'],
  abandoned: ['放弃', 'grey'],
};

export function ForeshadowPage() {
  return (
    <NeedsProject>
      <ForeshadowBody />
    </NeedsProject>
  );
}

function ForeshadowBody() {
  const pid = useBook((s) => s.currentProjectId);
  const items = useBible((s) => s.foreshadowings);
  const chapters = useBook((s) => s.chapters);
  const [editing, setEditing] = useState<Row | null>(null);
  useEffect(() => setEditing(null), [pid]);
  useEntryRequest('foreshadowing', items, setEditing);

  const open = items.filter((f) => f.status === 'planted');
  const done = items.filter((f) => f.status !== 'planted');

  const payOff = async (f: Foreshadowing) => {
    const current = useBook.getState().currentChapterId;
    await saveForeshadowing(
      { ...f, status: 'paid_off', payoff_chapter_id: current ?? f.payoff_chapter_id ?? null, updated_at: Date.now() },
      f,
    ).catch(() => undefined);
    if (pid) await refreshProjectData(pid);
  };
  const remove = async (f: Foreshadowing) => {
    if (!(await showConfirm('删除该伏笔？'))) return;
    await deleteForeshadowing(f.id);
    if (pid) await refreshProjectData(pid);
  };

  const row = (f: Foreshadowing) => {
    const [label, tone] = STATUS[txt(f, 'status')] ?? STATUS.planted;
    const planted = chapters.find((c) => c.id === f.planted_chapter_id);
    return (
      <div key={String(f.id)} className="qn-entry" data-testid="foreshadow-row">
        <div className="qn-entry-head">
          <span className="qn-entry-title">{txt(f, 'title')}</span>
          <Badge tone={tone}>{label}</Badge>
          {planted ? <span className="qn-small qn-muted">埋于：{planted.title}</span> : null}
          <span className="qn-spacer" />
          <button type="button" className="qn-link" onClick={() => setEditing(f)}>
            编辑
          </button>
          {f.status === 'planted' ? (
            <button type="button" className="qn-link" onClick={() => void payOff(f)}>
              标记回收
            </button>
          ) : null}
          <button type="button" className="qn-link qn-danger" onClick={() => void remove(f)}>
            删除
          </button>
        </div>
        {txt(f, 'description') ? <div className="qn-entry-body">{txt(f, 'description')}</div> : null}
      </div>
    );
  };

  return (
    <div className="qn-page">
      <div className="qn-page-head">
        <h1 className="qn-page-title">伏笔追踪</h1>
        <button type="button" className="qn-btn qn-btn-primary" onClick={() => setEditing({ title: '', description: '' })}>
          记录伏笔
        </button>
      </div>
      <p className="qn-note">未回收伏笔会在每次生成时注入提示；定稿后 AI 提取到伏笔回收时也会生成提案。</p>
      <div className="qn-section" data-testid="foreshadow-open">
        <h2 className="qn-section-title">未回收（{open.length}）</h2>
        {open.length ? open.map(row) : <p className="qn-muted">暂无未回收伏笔</p>}
      </div>
      <div className="qn-section" data-testid="foreshadow-done">
        <h2 className="qn-section-title">已处理（{done.length}）</h2>
        {done.length ? done.map(row) : <p className="qn-muted">暂无记录</p>}
      </div>
      <ForeshadowEditor draft={editing} onClose={() => setEditing(null)} />
    </div>
  );
}

function ForeshadowEditor({ draft, onClose }: { draft: Row | null; onClose: () => void }) {
  const pid = useBook((s) => s.currentProjectId);
  const [f, setF] = useState<Row>({});
  useEffect(() => setF(draft ?? {}), [draft]);
  const set = (k: string, v: unknown) => setF((x) => ({ ...x, [k]: v }));
  const existing = Boolean(draft?.id);

  const save = async () => {
    const title = txt(f, 'title').trim();
    if (!title || !pid) return;
    const base = { title, description: txt(f, 'description'), project_id: pid };
    const item = existing
      ? {
          ...base,
          id: f.id,
          status: txt(f, 'status') || 'planted',
          planted_chapter_id: f.planted_chapter_id ?? null,
          payoff_chapter_id: f.payoff_chapter_id ?? null,
        }
      : { ...base, status: 'planted', planted_chapter_id: useBook.getState().currentChapterId ?? null, payoff_chapter_id: null };
    try {
      await saveForeshadowing(item, existing && draft ? draft : null);
    } catch {
      return;
    }
    await refreshProjectData(pid);
    onClose();
  };

  return (
    <Modal
      open={draft !== null}
      title={existing ? '编辑伏笔' : '记录伏笔'}
      onClose={onClose}
      footer={<SaveFooter onCancel={onClose} onSave={() => void save()} />}
    >
      <Field label="伏笔标题 *">
        <input
          className="qn-input"
          aria-label="伏笔标题"
          placeholder="例：古镜中的第二道倒影"
          value={txt(f, 'title')}
          onChange={(e) => set('title', e.target.value)}
        />
      </Field>
      <Field label="描述 / 预期回收方式">
        <textarea className="qn-textarea" rows={4} aria-label="描述" value={txt(f, 'description')} onChange={(e) => set('description', e.target.value)} />
      </Field>
      {existing ? (
        <Field label="状态">
          <select className="qn-select" aria-label="状态" value={txt(f, 'status') || 'planted'} onChange={(e) => set('status', e.target.value)}>
            {Object.entries(STATUS).map(([k, [label]]) => (
              <option key={k} value={k}>
                {label}
              </option>
            ))}
          </select>
        </Field>
      ) : null}
    </Modal>
  );
}
