// Actions of the sensitive-word page. Each change goes to the core and then
// reloads the application store's list (which the editor's scan reads).
import { invoke } from '../../../shared/bridge';
import { base64ToBytes, downloadText } from '../../../shared/download';
import { showAlert, showConfirm } from '../../../shared/dialogs';
import { toast } from '../../../shared/toasts';
import { refreshSensitiveWords, useSensitiveWords } from '../../../shared/sensitiveWords';
import { decodeUtf8Strict, parseImportLines, planImport, type WordRow } from './wordList';

export function wordRows(): WordRow[] {
  return useSensitiveWords.getState().sensitiveWords.map((r) => ({
    id: Number(r.id),
    word: String(r.word ?? ''),
    category: String(r.category ?? ''),
    enabled: Boolean(r.enabled),
  }));
}

const save = (word: Omit<WordRow, 'id'> & { id?: number }) => invoke('upsert_sensitive_word', { word });

/** Adds one word; true when the dialog may close. */
export async function addWord(text: string): Promise<boolean> {
  const word = text.trim();
  if (!word) return false;
  if (wordRows().some((w) => w.word === word)) {
    await showAlert('该词已存在');
    return false;
  }
  await save({ word, category: '通用', enabled: true });
  await refreshSensitiveWords();
  return true;
}

async function importText(text: string): Promise<{ added: number; skipped: number }> {
  const plan = planImport(parseImportLines(text), wordRows().map((w) => w.word));
  try {
    for (const word of plan.add) await save({ word, category: '通用', enabled: true });
  } finally {
    await refreshSensitiveWords();
  }
  return { added: plan.add.length, skipped: plan.skipped };
}

const report = (lead: string, r: { added: number; skipped: number }) =>
  toast(`${lead}：新增 ${r.added} 条${r.skipped > 0 ? `，跳过重复 ${r.skipped} 条` : ''}`, 'info');

/** Imports pasted text; false when it holds no word line (nothing done). */
export async function importPasted(text: string): Promise<boolean> {
  if (!text.split(/\r?\n/).some((l) => l.trim())) return false;
  report('导入完成', await importText(text));
  return true;
}

export async function importFile(file: File): Promise<void> {
  await importBytes(() => file.arrayBuffer());
}

async function importBytes(read: () => Promise<ArrayBuffer>): Promise<void> {
  let text: string;
  try {
    text = decodeUtf8Strict(await read());
  } catch (e) {
    await showAlert(`读取文件失败：${(e as Error).message}`);
    return;
  }
  report('从文件导入完成', await importText(text));
}

/**
 * Inside the program's own window: the desktop's open dialog, run by the
 * core, which hands back only the chosen file's content. False when the
 * author cancelled.
 */
export async function importChosenFile(): Promise<boolean> {
  const picked = await invoke('open_text_file', {}, { failure: '读取文件失败' });
  if (!picked) return false;
  await importBytes(async () => base64ToBytes(picked.base64).buffer);
  return true;
}

export function exportWords(): void {
  const rows = wordRows();
  if (rows.length === 0) {
    void showAlert('词库为空');
    return;
  }
  downloadText('sensitive-words.txt', rows.map((w) => w.word).join('\n'));
}

export async function toggleWord(w: WordRow): Promise<void> {
  await save({ ...w, enabled: !w.enabled });
  await refreshSensitiveWords();
}

export async function deleteWord(id: number): Promise<void> {
  await invoke('delete_sensitive_word', { id });
  await refreshSensitiveWords();
}

export async function clearWords(): Promise<void> {
  const rows = wordRows();
  if (!(await showConfirm(`确定清空全部 ${rows.length} 个词条？此操作不可恢复，建议先导出备份。`))) return;
  try {
    for (const w of rows) await invoke('delete_sensitive_word', { id: w.id });
  } finally {
    await refreshSensitiveWords();
  }
  toast('已清空', 'info');
}
