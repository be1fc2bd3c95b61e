// Edits a page kept in the browser while the program was not running
// (shared/keptEdits.ts), offered back when a page of the program opens,
// before anything else is written: one chapter at a time, the kept fields
// beside the stored ones. The author restores them (written on the stored
// revision they were shown), keeps them as a snapshot of the chapter, or
// drops them.
import { useEffect, useState } from 'react';
import { errorMessage } from '../shared/bridge';
import { countWords } from '../shared/countWords';
import { showAlert, showConfirm } from '../shared/dialogs';
import { formatTimestamp } from '../shared/format';
import { dropKept, listKept, type KeptEdit } from '../shared/keptEdits';
import { Modal } from '../shared/Modal';
import { setBase } from '../shared/revisions';
import type { Chapter } from '../shared/records';
import { useApp } from './store';
import { applyChapterHead, useBook } from '../shared/book';
import { chapterReload } from '../shared/editorEvents';
import { noteSeen } from '../shared/saver';
import '../features/workbench/components/workbench.css';
import { createSnapshot, readChapter, writeChapter } from '../shared/chapters';

const LABELS: Record<string, string> = { title: '标题', outline: '本章细纲', key_details: '关键细节', content: '正文' };
const str = (v: unknown) => (typeof v === 'string' ? v : '');

interface Offer {
  kept: KeptEdit;
  /** The stored chapter, or null when it no longer exists. */
  stored: Chapter | null;
}

export function KeptEditsOffer() {
  const ready = useApp((s) => s.booted && s.bootError === null);
  const projects = useBook((s) => s.projects);
  const [queue, setQueue] = useState<KeptEdit[] | null>(null);
  const [offer, setOffer] = useState<Offer | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (ready && queue === null) setQueue(listKept());
  }, [ready, queue]);

  useEffect(() => {
    setOffer(null);
    const kept = queue?.[0];
    if (!kept) return;
    let live = true;
    readChapter(kept.chapterId)
      .then((row) => live && setOffer({ kept, stored: row && typeof row === 'object' ? row : null }))
      .catch((e) => live && void showAlert(`读取章节失败：${errorMessage(e)}`));
    return () => {
      live = false;
    };
  }, [queue]);

  if (!offer) return null;
  const { kept, stored } = offer;
  const next = () => {
    dropKept(kept.projectId, kept.chapterId);
    setQueue((q) => (q ? q.slice(1) : q));
  };
  const act = async (fn: () => Promise<void>) => {
    setBusy(true);
    try {
      await fn();
      next();
    } catch (e) {
      void showAlert(`操作失败：${errorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };
  const restore = () =>
    act(async () => {
      if (!stored) return;
      const row = await writeChapter({ id: kept.chapterId, ...kept.fields }, stored.revision);
      setBase('chapter', kept.chapterId, row.revision);
      noteSeen(kept.chapterId, row);
      applyChapterHead(row);
      chapterReload.emit({ chapterId: kept.chapterId, row });
    });
  const asSnapshot = () =>
    act(async () => {
      if (!stored) return;
      const content = kept.fields.content ?? str(stored.content);
      await createSnapshot({ project_id: kept.projectId, chapter_id: kept.chapterId, label: `程序停止期间暂存的版本（${countWords(content)} 字）`, content });
    });
  const discard = async () => {
    if (await showConfirm('放弃这些暂存的内容？放弃后无法找回。')) next();
  };

  const book = projects.find((p) => p.id === kept.projectId)?.title ?? '';
  const moved = stored && kept.baseRevision !== undefined && stored.revision !== kept.baseRevision;
  return (
    <Modal
      open
      title={`恢复未保存的内容 · 《${str(stored?.title) || kept.title}》`}
      width={Math.round(window.innerWidth * 0.9)}
      onClose={() => undefined}
      hideClose
      footer={
        <>
          <button type="button" className="qn-btn" disabled={busy} onClick={() => void discard()}>
            放弃暂存的内容
          </button>
          {stored ? (
            <>
              <button type="button" className="qn-btn" disabled={busy} onClick={() => void asSnapshot()}>
                存为快照，正文保持不变
              </button>
              <button type="button" className="qn-btn qn-btn-primary" disabled={busy} onClick={() => void restore()}>
                恢复暂存的内容
              </button>
            </>
          ) : null}
        </>
      }
    >
      <p className="qn-muted">
        {`程序停止运行期间，在${book ? `《${book}》的` : ''}这一章输入的内容未能保存，已暂存在本浏览器中（${formatTimestamp(kept.keptAt)}）。`}
        {stored ? '请对照已保存的内容决定如何处理。' : '该章节已不存在，可以从下方复制暂存的内容。'}
        {moved ? '注意：暂存之后，这一章已在别处修改过。' : ''}
      </p>
      {Object.entries(kept.fields).map(([f, text]) => (
        <div key={f} className="qn-conflict-field" data-testid={`kept-${f}`}>
          <div className="qn-field-label">{LABELS[f] ?? f}</div>
          <div className="qn-compare">
            <div>
              <div className="qn-field-label">暂存的版本（{countWords(text ?? '')} 字）</div>
              <div className="qn-gen-text" data-testid="kept-mine">
                {text || '（空）'}
              </div>
            </div>
            <div>
              <div className="qn-field-label">已保存的版本（{countWords(str(stored?.[f]))} 字）</div>
              <div className="qn-gen-text">{stored ? str(stored[f]) || '（空）' : '（章节已删除）'}</div>
            </div>
          </div>
        </div>
      ))}
    </Modal>
  );
}
