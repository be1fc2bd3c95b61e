// Snapshots of a chapter: list, manual snapshot, rollback, delete. A manual
// snapshot and a rollback first flush the editor's pending edits and wait,
// so the text as the author sees it is what gets kept.
import { invoke } from '../../../shared/bridge';
import { countWords } from '../../../shared/countWords';
import { showAlert, showConfirm } from '../../../shared/dialogs';
import { formatTimestamp } from '../../../shared/format';
import { refreshChapters, useBook } from '../../../shared/book';
import { contentPush } from '../../../shared/editorEvents';
import { saver, shownEditorText, writeChapterFields } from '../../../shared/saver';
import type { Snapshot } from '../../../shared/records';

export type { Snapshot };

export async function listSnapshots(chapterId: string): Promise<Snapshot[]> {
  const rows = await invoke('list_snapshots', { chapterId }, { quiet: true });
  return Array.isArray(rows) ? rows : [];
}

async function storedText(chapterId: string): Promise<string> {
  const c = await invoke('get_chapter', { id: chapterId }, { quiet: true });
  return c?.content ?? '';
}

function snapshot(chapterId: string, label: string, content: string, quiet = false) {
  const projectId = useBook.getState().currentProjectId ?? '';
  const snap = { project_id: projectId, chapter_id: chapterId, label, content };
  return invoke('create_snapshot', { snap }, quiet ? { quiet } : { failure: '保存快照失败' });
}

export async function manualSnapshot(chapterId: string): Promise<void> {
  await saver.flushAndWait(chapterId);
  await snapshot(chapterId, '手动快照', shownEditorText(chapterId) ?? (await storedText(chapterId)));
}

export async function readRollbackSetting(): Promise<boolean> {
  const v = await invoke('kv_get', { key: 'rollback_snapshot' }, { quiet: true }).catch(() => null);
  return v !== 'false';
}

export async function writeRollbackSetting(on: boolean): Promise<void> {
  await invoke('kv_set', { key: 'rollback_snapshot', value: on ? 'true' : 'false' }, { failure: '保存失败' });
}

/** Rolls the chapter back to a snapshot; false when the author declined. */
export async function rollback(chapterId: string, snap: Snapshot, backup: boolean): Promise<boolean> {
  const question =
    `将正文回滚到「${formatTimestamp(snap.created_at)} ${snap.label || '未命名'}」的版本？\n` +
    (backup ? '当前内容会先自动保存为一份安全快照。' : '已关闭「回滚前自动备份」：当前内容不会另存快照，回滚后无法一键恢复。');
  if (!(await showConfirm(question))) return false;
  try {
    await saver.flushAndWait(chapterId);
    if (backup) {
      const current = shownEditorText(chapterId) ?? (await storedText(chapterId));
      await snapshot(chapterId, `回滚前自动备份（${countWords(current)} 字）`, current, true);
    }
    await writeChapterFields(chapterId, { content: snap.content });
    contentPush.emit({ chapterId, text: snap.content });
    await refreshChapters();
    return true;
  } catch (e) {
    await showAlert(`回滚失败：${(e as Error).message}`);
    return false;
  }
}

export async function deleteSnapshot(id: string): Promise<boolean> {
  if (!(await showConfirm('删除该快照？'))) return false;
  await invoke('delete_snapshot', { id }, { failure: '删除失败' });
  return true;
}
