// Actions of the chapter list: new chapter and volume, rename, delete, and
// the writes of a drag and drop. Failures show in the alert dialog; the
// list is refreshed from the core afterwards.
import { invoke } from '../../../shared/bridge';
import { showConfirm, showPrompt } from '../../../shared/dialogs';
import { refreshChapters, refreshProjectData, setCurrentChapter, useBook } from '../../../shared/book';
import { titlePush } from '../../../shared/editorEvents';
import { saver, writeChapterFields } from '../../../shared/saver';
import { planDrop, type DropTarget, type ListVolume } from '../../../shared/grouping';

const app = () => useBook.getState();
const volumes = () => app().volumes as unknown as ListVolume[];

export async function newChapter(volumeId: string | null): Promise<void> {
  const projectId = app().currentProjectId;
  if (!projectId) return;
  // The core numbers it the book's own way (第二百二十二章 after 第二百二十一章);
  // a book without numbers in its titles gets an empty field to name it.
  const next = await invoke('next_chapter_title', { projectId, volumeId }, { failure: '新建章节失败' });
  const n = next.seqNo;
  const answer = await showPrompt(`章节标题（第 ${n} 章）：`, next.title);
  if (answer === null || !answer.trim()) return;
  const c = await invoke(
    'create_chapter',
    { projectId, title: answer.trim(), seqNo: n, volumeId },
    { failure: '新建章节失败' },
  );
  await refreshChapters();
  setCurrentChapter(c.id);
}

export async function newVolume(): Promise<void> {
  const projectId = app().currentProjectId;
  if (!projectId) return;
  const vols = volumes();
  const m = vols.length + 1;
  const answer = await showPrompt(`卷标题（第 ${m} 卷）：`, `第${m}卷`);
  if (answer === null || !answer.trim()) return;
  const seqNo = vols.reduce((x, v) => Math.max(x, v.seq_no), 0) + 1;
  await invoke('create_volume', { projectId, title: answer.trim(), seqNo, outline: null }, { failure: '新建分卷失败' });
  await refreshProjectData(projectId);
}

export async function renameChapter(id: string, oldTitle: string, text: string): Promise<void> {
  const title = text.trim();
  if (!title || title === oldTitle) return;
  await writeChapterFields(id, { title }, '重命名失败');
  // The editor may still hold an unsent title for this chapter: the rename wins.
  saver.dropField(id, 'title');
  titlePush.emit({ chapterId: id, title });
  await refreshChapters();
}

export async function deleteChapter(id: string): Promise<void> {
  if (!(await showConfirm('确定删除该章？'))) return;
  saver.discard(id);
  await invoke('delete_chapter', { id }, { failure: '删除失败' });
  // Its pending edits go with it, and it is no longer selected.
  saver.discard(id);
  if (app().currentChapterId === id) setCurrentChapter(null);
  await refreshChapters();
}

export async function dropChapter(draggedId: string, target: DropTarget): Promise<void> {
  const writes = planDrop(app().chapters, volumes(), draggedId, target);
  if (writes.length === 0) return;
  try {
    await Promise.all(writes.map((w) => invoke('update_chapter', { chapter: w }, { failure: '移动章节失败' })));
  } finally {
    await refreshChapters();
  }
}
