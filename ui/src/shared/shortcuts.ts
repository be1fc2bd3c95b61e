// Page-wide keys: Ctrl/Cmd+S writes every pending edit (the browser's own
// "save page" is prevented) and confirms with the toast "已保存".
import { flushAll } from './flush';
import { isModKey } from './keys';
import { toast } from './toasts';

export function installSaveShortcut(target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (!isModKey(e, 's') || e.altKey) return;
    e.preventDefault();
    if (flushAll() > 0) toast('已保存');
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}
