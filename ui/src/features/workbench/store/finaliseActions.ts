// Finalising a chapter from the editor: the job gets the text the editor
// shows, on the revision it rests on. A job the core refuses as stale (the
// chapter was saved elsewhere after this page read it: its failure is of
// kind "Conflict") brings up the chapter's conflict dialog, as a refused
// autosave does, so the author sees the stored version before finalising
// again. Any other failure stays the 定稿失败 note beside the buttons.
import { openChapterConflict } from '../../../shared/chapterConflicts';
import { taskEnd } from '../../../shared/tasks';
import { startFinalize } from '../api/editor';

export async function finaliseChapter(projectId: string, chapterId: string, refinalize: boolean, content: string): Promise<void> {
  const started = await startFinalize(projectId, chapterId, refinalize, content);
  const end = started.status === 'running' ? await taskEnd('finalize', started.id) : started;
  if (end.status === 'failed' && end.errorKind === 'Conflict') openChapterConflict(chapterId);
}
