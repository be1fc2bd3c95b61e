// Import commands of the core: the file goes up in pieces (one request's
// body is capped), is read and split there, and the edited plan comes back
// to be written.
import { invoke } from '../../shared/bridge';
import type { Preview, SplitLine } from './plan';
import type { CommitResult } from '../../shared/answers';
export type { CommitResult };

export const IMPORT_MAX_BYTES = 200 * 1024 * 1024;
export const TOO_LARGE = '文件超过 200 MB，无法导入';
const PIECE = 3 * 1024 * 1024;

/** The encodings the core reads (before a preview has listed them). */
export const ENCODINGS = [
  { value: 'utf-8', label: 'UTF-8' },
  { value: 'utf-8-bom', label: 'UTF-8（带 BOM）' },
  { value: 'utf-16le', label: 'UTF-16 LE' },
  { value: 'utf-16be', label: 'UTF-16 BE' },
  { value: 'gb18030', label: 'GB18030/GBK' },
];

function toBase64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(bin);
}

/** Uploads the file and reads its preview; `encoding` empty means detect. */
export async function previewFile(file: File, encoding: string): Promise<Preview> {
  if (file.size > IMPORT_MAX_BYTES) throw new Error(TOO_LARGE);
  const bytes = new Uint8Array(await file.arrayBuffer());
  let uploadId: string | undefined;
  for (let at = 0; at < bytes.length || uploadId === undefined; at += PIECE) {
    const ans = await invoke(
      'upload_import_part',
      { uploadId, base64: toBase64(bytes.subarray(at, at + PIECE)) },
      { quiet: true },
    );
    uploadId = ans.uploadId;
    if (at + PIECE >= bytes.length) break;
  }
  return invoke('preview_import', { uploadId, fileName: file.name, encoding: encoding || null }, { quiet: true });
}

export async function rowLines(previewId: string, ranges: [number, number][]): Promise<SplitLine[]> {
  const out: SplitLine[] = [];
  for (const [from, to] of ranges) {
    const ans = await invoke('import_preview_lines', { previewId, from, to }, { failure: '读取章节失败' });
    out.push(...ans.lines);
  }
  return out;
}

export function commitImport(args: {
  previewId: string;
  plan: object;
  projectId?: string;
  title?: string;
}): Promise<CommitResult> {
  return invoke('commit_import', args, { failure: '导入失败' });
}
