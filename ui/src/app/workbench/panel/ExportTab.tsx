// The tab "导出": the book as plain text or a Word document, made by the
// core. Inside the program's own window the core asks where to save it (the
// desktop's save dialog) and writes the file; in a browser tab it is
// offered as a download.
import { useState } from 'react';
import { invoke, errorMessage } from '../../../shared/bridge';
import { base64ToBytes, downloadBlob } from '../../../shared/download';
import { useAppInfo } from '../../../shared/appInfo';
import { toast } from '../../../shared/toasts';
import { useApp } from '../../store';

export function ExportTab() {
  const project = useApp((s) => s.projects.find((p) => p.id === s.currentProjectId));
  const [onlyFinal, setOnlyFinal] = useState(false);
  const [status, setStatus] = useState('');
  const [busy, setBusy] = useState(false);
  const native = useAppInfo((s) => s.nativeWindow);
  if (!project) return null;
  const run = async (format: 'txt' | 'docx') => {
    setStatus('');
    setBusy(true);
    try {
      if (native) {
        const saved = await invoke<{ saved: boolean; fileName?: string }>(
          'save_export_file',
          { projectId: project.id, format, finalOnly: onlyFinal },
          { quiet: true },
        );
        if (saved.saved) toast(`已导出：${saved.fileName ?? ''}`);
        return;
      }
      const r = await invoke<{ fileName: string; mimeType: string; base64: string }>(
        'export_book',
        { projectId: project.id, format, finalOnly: onlyFinal },
        { quiet: true },
      );
      downloadBlob(r.fileName, new Blob([base64ToBytes(r.base64)], { type: r.mimeType }));
      toast(`已导出：${r.fileName}`);
    } catch (e) {
      setStatus(`导出失败：${errorMessage(e)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="qn-export">
      <h3>导出</h3>
      <label className="qn-small">
        <input type="checkbox" checked={onlyFinal} onChange={(e) => setOnlyFinal(e.target.checked)} />
        仅导出「定稿」章节
      </label>
      <div className="qn-row">
        <button type="button" className="qn-btn" disabled={busy} onClick={() => void run('txt')}>
          导出 TXT
        </button>
        <button type="button" className="qn-btn" disabled={busy} onClick={() => void run('docx')}>
          导出 Word
        </button>
      </div>
      {status ? <p className="qn-danger qn-small" data-testid="export-status">{status}</p> : null}
    </div>
  );
}
