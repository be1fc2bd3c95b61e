// The panel's actions on the generation and rewrite jobs. Writes into a
// chapter first flush the editor's pending edits and wait for them, so the
// last keystrokes are neither lost nor missing from the snapshot the core
// takes before it overwrites the text.
import { invoke } from '../../../shared/bridge';
import { showConfirm } from '../../../shared/dialogs';
import { baseOf, setBase, withBase } from '../../../shared/revisions';
import { toast } from '../../../shared/toasts';
import { refreshChapters, useBook } from '../../../shared/book';
import { contentPush } from '../../../shared/editorEvents';
import { noteSeen, saver, shownEditorText } from '../../../shared/saver';
import { applyRewrite } from '../api/editor';
import { replaceWaitingQuestion } from '../editor/pending';
import { workbenchUi } from './workbenchUi';
import { refreshPipeline, usePipeline } from './pipelineStore';

const pid = () => useBook.getState().currentProjectId;

export async function startGeneration(chapterId: string): Promise<void> {
  const projectId = pid();
  if (!projectId) return;
  // A result still waiting for 采纳 / 舍弃 is only thrown away when the author says so.
  const waiting = replaceWaitingQuestion(usePipeline.getState().generation, projectId, workbenchUi.getState().dismissedGeneration);
  if (waiting && !(await showConfirm(waiting))) return;
  await saver.flushAndWait(chapterId);
  // Past the day's usage limit the author is asked once; a refused limit
  // check never blocks the generation.
  const limits = await invoke('get_usage_limits', {}, { quiet: true }).catch(() => null);
  let overLimit = false;
  if (limits?.reached && limits.question) {
    if (!(await showConfirm(limits.question))) return;
    overLimit = true;
  }
  await invoke('start_generation', { projectId, chapterId, ...(overLimit ? { overLimit } : {}) }, { failure: '生成失败' }).catch(() => undefined);
  void refreshPipeline();
}

export async function stopTask(kind: 'generation' | 'rewrite'): Promise<void> {
  await invoke('cancel_task', { kind }, { quiet: true }).catch(() => undefined);
}

/** Writes the generated result into its chapter; false when that failed (the result stays). */
export async function applyGeneration(mode: 'replace' | 'append'): Promise<boolean> {
  const projectId = pid();
  const target = usePipeline.getState().generation?.chapterId;
  if (!projectId) return false;
  if (target) await saver.flushAndWait(target);
  try {
    // On the revision the editor shows: text saved elsewhere since is
    // never replaced unseen (the core refuses, the result stays).
    const r = await invoke(
      'apply_generation',
      withBase({ projectId, mode }, target ? baseOf('chapter', target) : undefined),
      { failure: '应用失败' },
    );
    setBase('chapter', r.chapter.id, r.chapter.revision);
    noteSeen(r.chapter.id, r.chapter);
    contentPush.emit({ chapterId: r.chapter.id, text: r.content });
    toast(r.message);
    return true;
  } catch {
    // Shown by the bridge.
    return false;
  } finally {
    await Promise.all([refreshChapters(), refreshPipeline()]);
  }
}

export async function adoptPartial(): Promise<void> {
  const projectId = pid();
  if (!projectId) return;
  await invoke('adopt_partial_generation', { projectId }, { failure: '采纳失败' }).catch(() => undefined);
  await refreshPipeline();
}

export async function polishResult(): Promise<void> {
  const projectId = pid();
  if (!projectId) return;
  await invoke('start_style_polish', { projectId }, { failure: '风格润色失败' });
}

export async function clearRewrite(): Promise<void> {
  await invoke('clear_rewrite', {}, { failure: '操作失败' }).catch(() => undefined);
  await refreshPipeline();
}

/**
 * "替换到正文选区": the result goes into the chapter it was made from, on the
 * text the editor shows when that chapter is open (after its pending edits
 * are saved), else on the stored text; the editor is then handed the new
 * text and the replaced range through the same push a generation uses.
 */
export async function applyRewriteResult(): Promise<void> {
  const projectId = pid();
  const { rewrite, applyingRewrite } = usePipeline.getState();
  const chapterId = rewrite?.chapterId;
  if (!projectId || !chapterId || !rewrite.hasResult || applyingRewrite) return;
  usePipeline.setState({ applyingRewrite: true });
  try {
    await saver.flushAndWait(chapterId);
    const r = await applyRewrite(projectId, chapterId, shownEditorText(chapterId) ?? undefined);
    setBase('chapter', chapterId, r.chapter.revision);
    noteSeen(chapterId, r.chapter);
    contentPush.emit({ chapterId, text: r.content, select: r.range });
    void refreshChapters();
  } catch {
    // Shown by the bridge ("替换失败：…"); the result stays for another try.
  } finally {
    usePipeline.setState({ applyingRewrite: false });
    await refreshPipeline();
  }
}
