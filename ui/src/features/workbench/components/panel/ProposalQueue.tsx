// The tab "提案": pending proposals with accept and reject, a type filter
// and accept-all, the recently applied ones with undo, and a detail view
// of each proposal's change rows. All texts are shown as text.
import { useEffect, useState } from 'react';
import { Modal } from '../../../../shared/Modal';
import { useBook } from '../../../../shared/book';
import {
  acceptAll,
  acceptProposal,
  groupByChapter,
  loadQueue,
  rejectProposal,
  sourceLabel,
  TYPE_LABELS,
  typeLabel,
  undoProposal,
  useQueue,
  type Proposal,
} from '../../store/proposalStore';

function Source({ p }: { p: Proposal }) {
  const label = sourceLabel(p);
  return label ? <span className="qn-proposal-source">{label}</span> : null;
}

function Badge({ type, grey }: { type: string; grey?: boolean }) {
  return <span className={`qn-badge qn-tone-${grey ? 'grey' : (TYPE_LABELS[type]?.tone ?? 'grey')}`}>{typeLabel(type)}</span>;
}

function Detail({ p, close }: { p: Proposal; close: () => void }) {
  return (
    <Modal open width={640} title={`提案详情：${p.target_label}`} onClose={close}>
      <blockquote className="qn-quote">{p.change_summary}</blockquote>
      {sourceLabel(p) ? <p className="qn-small qn-muted">{sourceLabel(p)}</p> : null}
      {(p.change_rows ?? []).map((r, i) => (
        <div key={i} className="qn-change-row">
          <div className="qn-field-label">{r.label}</div>
          {r.old !== null && r.old !== undefined ? (
            <>
              <s className="qn-old">{r.old || '（空）'}</s> → <span className="qn-new">{r.new || '（空）'}</span>
            </>
          ) : (
            <span className="qn-new">{r.new || '（空）'}</span>
          )}
        </div>
      ))}
    </Modal>
  );
}

export function ProposalQueue() {
  const projectId = useBook((s) => s.currentProjectId);
  const pendingCount = useQueue((s) => s.pending.length);
  const { pending, undoable, busy, filter } = useQueue();
  const [detail, setDetail] = useState<Proposal | null>(null);
  const [undoOpen, setUndoOpen] = useState(false);

  useEffect(() => {
    setDetail(null);
    void loadQueue();
  }, [projectId, pendingCount]);

  if (pending.length === 0 && undoable.length === 0) {
    return <p className="qn-muted qn-small">暂无提案。生成/定稿章节后，AI 提取的设定更新会出现在这里供你审核。</p>;
  }
  const shown = filter === 'all' ? pending : pending.filter((p) => p.target_type === filter);
  return (
    <div className="qn-queue">
      {pending.length > 0 ? (
        <>
          <div className="qn-row">
            <strong>待审核更新提案（{pending.length}）</strong>
            <span className="qn-spacer" />
            {pending.length > 1 ? (
              <>
                <select
                  className="qn-select qn-queue-filter"
                  title="按类型筛选"
                  value={filter}
                  onChange={(e) => useQueue.setState({ filter: e.target.value })}
                >
                  <option value="all">全部类型</option>
                  {Object.entries(TYPE_LABELS).map(([k, v]) => (
                    <option key={k} value={k}>
                      {v.label}
                    </option>
                  ))}
                </select>
                <button type="button" className="qn-btn" title="按依赖顺序依次应用全部待审提案" disabled={busy} onClick={() => void acceptAll()}>
                  {busy ? <span className="qn-spinner" /> : null}全部接受
                </button>
              </>
            ) : null}
          </div>
          {groupByChapter(shown).map((g) => [
            g.label ? (
              <div key={`g-${g.label}`} className="qn-proposal-group" data-testid="proposal-group">
                {g.label}（{g.items.length}）
              </div>
            ) : null,
            ...g.items.map((p) => (
              <div key={p.id} className="qn-proposal" data-testid="proposal-row">
                <Badge type={p.target_type} />
                <span className="qn-clickable qn-proposal-text" onClick={() => setDetail(p)}>
                  {p.target_label}：{p.change_summary}
                  {g.label ? null : <Source p={p} />}
                </span>
                <button type="button" className="qn-btn qn-btn-primary" disabled={busy} onClick={() => void acceptProposal(p)}>
                  接受
                </button>
                <button type="button" className="qn-btn" disabled={busy} onClick={() => void rejectProposal(p)}>
                  拒绝
                </button>
              </div>
            )),
          ])}
        </>
      ) : null}
      {undoable.length > 0 ? (
        <div className={pending.length > 0 ? 'qn-undo-block qn-sep' : 'qn-undo-block'}>
          <button type="button" className="qn-group-toggle" onClick={() => setUndoOpen((v) => !v)}>
            {undoOpen ? '▾' : '▸'} 已应用（可撤销，{undoable.length}）
          </button>
          {undoOpen
            ? undoable.map((p) => (
                <div key={p.id} className="qn-proposal" data-testid="undoable-row">
                  <Badge type={p.target_type} grey />
                  <span
                    className="qn-clickable qn-proposal-text"
                    title={`${p.target_label}：${p.change_summary}（点击查看变更）`}
                    onClick={() => setDetail(p)}
                  >
                    {p.target_label}：{p.change_summary}
                    <Source p={p} />
                  </span>
                  <button type="button" className="qn-btn" disabled={busy} onClick={() => void undoProposal(p)}>
                    撤销
                  </button>
                </div>
              ))
            : null}
        </div>
      ) : null}
      {detail ? <Detail p={detail} close={() => setDetail(null)} /> : null}
    </div>
  );
}
