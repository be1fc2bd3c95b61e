// The author's choice after the core refused an autosave of a chapter as
// stale: the chapter was changed elsewhere (another page, a model job, the
// command line) since this page read it. Both versions of each field that
// both sides changed are shown; the author keeps this page's version (it is
// written again on the newer revision), takes the stored one, or keeps this
// page's text as a new snapshot of the chapter and then takes the stored
// one. Until they choose, nothing of the chapter is written; nothing is
// ever dropped without their say.
//
// A field only this page changed (the stored text is still the one this
// page read) is no conflict: it is written on the newer revision without
// asking, and the fields changed elsewhere show in the editor.
import { useEffect, useState } from 'react';
import { errorMessage } from '../../../../shared/bridge';
import { countWords } from '../../../../shared/countWords';
import { showAlert } from '../../../../shared/dialogs';
import { Modal } from '../../../../shared/Modal';
import { setBase } from '../../../../shared/revisions';
import type { Chapter, Row } from '../../../../shared/records';
import { applyChapterHead } from '../../../../shared/book';
import type { ChapterField, Patch } from '../../../../shared/autosave';
import { closeChapterConflict, useChapterConflicts } from '../../../../shared/chapterConflicts';
import { chapterReload } from '../../../../shared/editorEvents';
import { noteSeen, saver, seenRow, shownEditorText } from '../../../../shared/saver';
import { createSnapshot, readChapter } from '../../../../shared/chapters';

const LABELS: Record<ChapterField, string> = { title: '标题', outline: '本章细纲', key_details: '关键细节', content: '正文' };
const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** Fields of the pending patch that the stored row also changed, differently. */
export function conflictingFields(patch: Patch, stored: Row, seenBefore: Row | undefined): ChapterField[] {
  return (Object.keys(patch) as ChapterField[]).filter((f) => {
    const theirs = str(stored[f]);
    if (theirs === patch[f]) return false;
    return !seenBefore || str(seenBefore[f]) !== theirs;
  });
}

type Choice = 'mine' | 'theirs' | 'snapshot';

/** Settles a held chapter with the stored row the author was shown. */
export async function settleChapterConflict(id: string, stored: Chapter, choice: Choice): Promise<void> {
  const patch = saver.pendingPatch(id) ?? {};
  if (choice === 'snapshot') {
    const mine = patch.content ?? shownEditorText(id) ?? str(seenRow(id)?.content);
    await createSnapshot({ project_id: stored.project_id, chapter_id: id, label: `冲突时此页的版本（${countWords(mine)} 字）`, content: mine });
  }
  setBase('chapter', id, stored.revision);
  noteSeen(id, stored);
  applyChapterHead(stored);
  if (choice === 'mine') {
    chapterReload.emit({ chapterId: id, row: { ...stored, ...patch } });
    saver.release(id);
  } else {
    saver.discard(id);
    chapterReload.emit({ chapterId: id, row: stored });
  }
}

export function ChapterConflictDialog() {
  const id = useChapterConflicts((s) => s.ids[0] ?? null);
  const [stored, setStored] = useState<Chapter | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    setStored(null);
    if (!id) return;
    let live = true;
    readChapter(id)
      .then((row) => {
        if (!live) return;
        if (!row) {
          // Deleted elsewhere: this page's text is the only copy left.
          closeChapterConflict(id);
          void showAlert('该章节已在别处被删除，此页未保存的修改无法写入。');
          saver.discard(id);
          return;
        }
        const fields = conflictingFields(saver.pendingPatch(id) ?? {}, row, seenRow(id));
        if (fields.length === 0) {
          closeChapterConflict(id);
          void settleChapterConflict(id, row, 'mine');
          return;
        }
        setStored(row);
      })
      .catch((e) => {
        // The chapter stays held; the author can retry by choosing again later.
        if (live) void showAlert(`读取章节失败：${errorMessage(e)}`);
      });
    return () => {
      live = false;
    };
  }, [id]);

  if (!id || !stored) return null;
  const patch = saver.pendingPatch(id) ?? {};
  const fields = conflictingFields(patch, stored, seenRow(id));
  const choose = async (choice: Choice) => {
    setBusy(true);
    try {
      await settleChapterConflict(id, stored, choice);
      closeChapterConflict(id);
    } catch (e) {
      void showAlert(`保存快照失败：${errorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      open
      title={`章节《${str(stored.title)}》已在别处修改`}
      width={Math.round(window.innerWidth * 0.9)}
      onClose={() => undefined}
      hideClose
      footer={
        <>
          <button type="button" className="qn-btn" disabled={busy} onClick={() => void choose('snapshot')}>
            此页版本存为快照，采用已保存的版本
          </button>
          <button type="button" className="qn-btn" disabled={busy} onClick={() => void choose('theirs')}>
            采用已保存的版本
          </button>
          <button type="button" className="qn-btn qn-btn-primary" disabled={busy} onClick={() => void choose('mine')}>
            保留此页的版本
          </button>
        </>
      }
    >
      <p className="qn-muted">
        此页的修改尚未保存：在此页打开这一章之后，另一个页面或程序保存了新的版本。请选择要保留的版本，两份内容在选择前都不会丢失。
      </p>
      {fields.map((f) => (
        <div key={f} className="qn-conflict-field" data-testid={`conflict-${f}`}>
          <div className="qn-field-label">{LABELS[f]}</div>
          <div className="qn-compare">
            <div>
              <div className="qn-field-label">此页的版本（{countWords(patch[f] ?? '')} 字）</div>
              <div className="qn-gen-text" data-testid="conflict-mine">
                {patch[f] || '（空）'}
              </div>
            </div>
            <div>
              <div className="qn-field-label">已保存的版本（{countWords(str(stored[f]))} 字）</div>
              <div className="qn-gen-text" data-testid="conflict-theirs">
                {str(stored[f]) || '（空）'}
              </div>
            </div>
          </div>
        </div>
      ))}
    </Modal>
  );
}
