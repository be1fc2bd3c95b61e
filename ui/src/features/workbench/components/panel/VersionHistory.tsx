// The version history of the shown chapter: snapshots newest first, a
// manual snapshot, the rollback-backup option, view, roll back, delete.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { countWords } from '../../../../shared/countWords';
import { formatTimestamp } from '../../../../shared/format';
import { Modal } from '../../../../shared/Modal';
import { diffStats, diffText } from '../../../../shared/textDiff';
import { shownEditorText } from '../../../../shared/saver';
import { DiffInline } from './DiffView';
import { useBook } from '../../../../shared/book';
import {
  deleteSnapshot,
  listSnapshots,
  manualSnapshot,
  readRollbackSetting,
  rollback,
  writeRollbackSetting,
  type Snapshot,
} from '../../store/versions';

export function VersionHistory({ chapterId }: { chapterId: string | null }) {
  const head = useBook((s) => s.chapters.find((c) => c.id === chapterId));
  const [list, setList] = useState<Snapshot[]>([]);
  const [open, setOpen] = useState(false);
  const [viewing, setViewing] = useState<Snapshot | null>(null);
  const [backup, setBackup] = useState(true);

  const reload = useCallback(() => {
    if (!chapterId) return;
    const asked = chapterId;
    listSnapshots(chapterId)
      .then((rows) => {
        if (useBook.getState().currentChapterId === asked) setList(rows);
      })
      .catch(() => undefined);
  }, [chapterId]);

  useEffect(() => {
    setList([]);
    setViewing(null);
    setOpen(false);
  }, [chapterId]);
  useEffect(reload, [reload, head?.updated_at]);
  useEffect(() => {
    void readRollbackSetting().then(setBackup);
  }, []);

  if (!chapterId) return <div className="qn-muted qn-small">选择章节后查看版本历史</div>;
  return (
    <div className="qn-versions">
      <details open={open} onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)}>
        <summary>版本历史{list.length > 0 ? `（${list.length}）` : ''}</summary>
        <div className="qn-row qn-wrap">
          <button
            type="button"
            className="qn-btn"
            disabled={!head || head.word_count === 0}
            onClick={() => void manualSnapshot(chapterId).then(reload, () => undefined)}
          >
            保存当前为快照
          </button>
          <label
            className="qn-small"
            title="关闭后回滚不再自动保存当前内容为快照（多次回滚时避免快照堆积），但回滚后无法一键恢复"
          >
            <input
              type="checkbox"
              checked={backup}
              onChange={(e) => {
                setBackup(e.target.checked);
                void writeRollbackSetting(e.target.checked).catch(() => undefined);
              }}
            />
            回滚前自动备份
          </label>
        </div>
        {list.length === 0 ? (
          <p className="qn-small qn-muted">暂无历史。应用 AI 内容或手动保存时会自动产生快照。</p>
        ) : (
          list.map((s) => (
            <div key={s.id} className="qn-snap-row" data-testid="snapshot-row">
              <span className="qn-small">
                {formatTimestamp(s.created_at)} · {s.label || '未命名'} · {countWords(s.content)} 字
              </span>
              <span className="qn-row">
                <button type="button" className="qn-link" onClick={() => setViewing(s)}>
                  查看
                </button>
                <button
                  type="button"
                  className="qn-link"
                  onClick={() => s.chapter_id === chapterId && void rollback(chapterId, s, backup).then(reload)}
                >
                  回滚
                </button>
                <button
                  type="button"
                  className="qn-icon-btn"
                  title="删除快照"
                  aria-label="删除快照"
                  onClick={() => void deleteSnapshot(s.id).then((ok) => ok && reload(), () => undefined)}
                >
                  ×
                </button>
              </span>
            </div>
          ))
        )}
      </details>
      {viewing ? <SnapshotView snap={viewing} chapterId={chapterId} close={() => setViewing(null)} /> : null}
    </div>
  );
}

/** A snapshot, plain or with the changes from it to the text shown now marked. */
function SnapshotView({ snap, chapterId, close }: { snap: Snapshot; chapterId: string; close: () => void }) {
  const [marked, setMarked] = useState(true);
  const current = shownEditorText(chapterId) ?? '';
  const runs = useMemo(() => (marked ? diffText(snap.content, current) : null), [marked, snap.content, current]);
  const stats = runs ? diffStats(runs) : null;
  return (
    <Modal open width={Math.round(window.innerWidth * 0.7)} title={`${formatTimestamp(snap.created_at)} · ${snap.label || '未命名'}`} onClose={close}>
      <div className="qn-row qn-small">
        <label>
          <input type="checkbox" checked={marked} onChange={(e) => setMarked(e.target.checked)} />
          标出与当前正文的差异
        </label>
        {stats ? (
          <span className="qn-muted" data-testid="diff-stats">
            当前正文相对此版本：<ins className="qn-diff-ins">新增 {stats.inserted} 字</ins> · <del className="qn-diff-del">删除 {stats.deleted} 字</del>
          </span>
        ) : null}
      </div>
      {runs ? <DiffInline runs={runs} testId="snapshot-diff" /> : <div className="qn-gen-text">{snap.content}</div>}
    </Modal>
  );
}
