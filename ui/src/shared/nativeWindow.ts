// The page inside the program's own window (never in a browser tab): the
// title bar's window commands, and closing the window.
//
// Closing, from the title bar's button or the desktop (the core asks the
// page through `window.__quillnestClose`): a running background task is
// asked about first; then every pending edit is flushed and written, and
// only then does the core end the program.
import { create } from 'zustand';
import { invoke, whenSettled } from './bridge';
import { showConfirm } from './dialogs';
import { flushAll } from './flush';
import { useTasks } from './tasks';

declare global {
  interface Window {
    __quillnestClose?: () => void;
  }
}

const TASK_LABELS: Record<string, string> = {
  generation: '章节生成',
  finalization: '定稿',
  rewrite: '局部改写',
  style_assistant: '风格助手',
  character_designer: '人物设计',
  update_download: '更新下载',
};

/** The running tasks a close would cut off, by their names. */
export function runningTaskLabels(): string[] {
  return Object.values(useTasks.getState().byKind)
    .filter((t) => t.status === 'running' && t.kind in TASK_LABELS)
    .map((t) => TASK_LABELS[t.kind]);
}

const quiet = { quiet: true } as const;

export const windowCommands = {
  startDrag: () => invoke('window_start_drag', {}, quiet).catch(() => undefined),
  minimize: () => invoke('window_minimize', {}, quiet).catch(() => undefined),
  toggleMaximize: () => invoke('window_toggle_maximize', {}, quiet).catch(() => undefined),
  isMaximized: () => invoke('window_is_maximized', {}, quiet).catch(() => false),
};

let closing = false;

/** While a close writes the pending edits: the page says "保存中…". */
export const useClosing = create<boolean>(() => false);

/** Saves everything and ends the program; false when the author kept it open. */
export async function closeWindow(): Promise<boolean> {
  if (closing) return false;
  closing = true;
  try {
    const running = runningTaskLabels();
    if (running.length > 0) {
      const ok = await showConfirm(
        `后台任务仍在进行（${running.join('、')}）。\n关闭窗口会中断它，尚未完成的结果不会保存。确定关闭吗？`,
      );
      if (!ok) return false;
    }
    useClosing.setState(true, true);
    flushAll();
    // Flushes may start their writes a tick later (after an await).
    await new Promise((r) => setTimeout(r, 0));
    await whenSettled();
    await invoke('window_close', {}, { failure: '关闭失败' });
    return true;
  } catch {
    useClosing.setState(false, true);
    return false;
  } finally {
    closing = false;
  }
}

/** Lets the core hand the desktop's close request to the page. */
export function installNativeClose(): () => void {
  window.__quillnestClose = () => void closeWindow();
  return () => {
    delete window.__quillnestClose;
  };
}
