// The tab "导出": the book as plain text, a Word document or an EPUB e-book,
// made by the core — the whole book, one volume or a range of chapter
// numbers, with its volumes as headings; a title that carries its own number
// (第一章 …) is not numbered again, and the author may ask for the titles
// alone throughout. Inside the program's own window the core
// asks where to save it (the desktop's save dialog) and writes the file; in a
// browser tab it is offered as a download.
import { useEffect, useState } from 'react';
import { errorMessage } from '../../../../shared/bridge';
import type { ExportArgs } from '../../../../shared/commands';
import { base64ToBytes, downloadBlob } from '../../../../shared/download';
import { useAppInfo } from '../../../../shared/appInfo';
import { toast } from '../../../../shared/toasts';
import { useBook } from '../../../../shared/book';
import { exportBook, saveExportFile } from '../../api/export';

type Scope = 'all' | 'volume' | 'range';

export function ExportTab() {
  const project = useBook((s) => s.projects.find((p) => p.id === s.currentProjectId));
  const volumes = useBook((s) => s.volumes);
  const [onlyFinal, setOnlyFinal] = useState(false);
  const [titleOnly, setTitleOnly] = useState(false);
  const [scope, setScope] = useState<Scope>('all');
  const [volumeId, setVolumeId] = useState('');
  const [fromSeq, setFromSeq] = useState('');
  const [toSeq, setToSeq] = useState('');
  const [author, setAuthor] = useState('');
  const [status, setStatus] = useState('');
  const [busy, setBusy] = useState(false);
  const native = useAppInfo((s) => s.nativeWindow);
  // A failure speaks of the choices it was made with: changing them clears it.
  useEffect(() => setStatus(''), [onlyFinal, titleOnly, scope, volumeId, fromSeq, toSeq]);
  if (!project) return null;
  const run = async (format: 'txt' | 'docx' | 'epub') => {
    setStatus('');
    const args: ExportArgs = { projectId: project.id, format, finalOnly: onlyFinal };
    if (titleOnly) args.headingMode = 'title';
    if (format === 'epub' && author.trim()) args.author = author.trim();
    if (scope === 'volume') {
      if (!volumeId) {
        setStatus('导出失败：请选择一卷');
        return;
      }
      args.volumeId = volumeId;
    } else if (scope === 'range') {
      const from = fromSeq.trim() ? Number(fromSeq) : null;
      const to = toSeq.trim() ? Number(toSeq) : null;
      if ((from !== null && !Number.isInteger(from)) || (to !== null && !Number.isInteger(to))) {
        setStatus('导出失败：章号须为整数');
        return;
      }
      if (from !== null) args.fromSeq = from;
      if (to !== null) args.toSeq = to;
    }
    setBusy(true);
    try {
      if (native) {
        const saved = await saveExportFile(args);
        if (saved.saved) toast(`已导出：${saved.fileName ?? ''}`);
        return;
      }
      const r = await exportBook(args);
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
      <div className="qn-row qn-small">
        <label>
          范围：
          <select className="qn-select" aria-label="导出范围" value={scope} onChange={(e) => setScope(e.target.value as Scope)}>
            <option value="all">全书</option>
            <option value="volume" disabled={volumes.length === 0}>
              一卷
            </option>
            <option value="range">章号范围</option>
          </select>
        </label>
        {scope === 'volume' ? (
          <select className="qn-select" aria-label="导出的卷" value={volumeId} onChange={(e) => setVolumeId(e.target.value)}>
            <option value="">请选择…</option>
            {volumes.map((v) => (
              <option key={String(v.id)} value={String(v.id)}>
                {String(v.title ?? '')}
              </option>
            ))}
          </select>
        ) : null}
        {scope === 'range' ? (
          <>
            <input className="qn-input" style={{ width: 72 }} aria-label="起始章号" placeholder="从" value={fromSeq} onChange={(e) => setFromSeq(e.target.value)} />
            <input className="qn-input" style={{ width: 72 }} aria-label="结束章号" placeholder="到" value={toSeq} onChange={(e) => setToSeq(e.target.value)} />
          </>
        ) : null}
      </div>
      <label className="qn-small">
        <input type="checkbox" checked={titleOnly} onChange={(e) => setTitleOnly(e.target.checked)} />
        只用章节标题（不加「第N章」；已含章号的标题本就不再加）
      </label>
      <label className="qn-small">
        作者（EPUB）：
        <input className="qn-input" style={{ width: 140 }} aria-label="作者" value={author} onChange={(e) => setAuthor(e.target.value)} />
      </label>
      <div className="qn-row">
        <button type="button" className="qn-btn" disabled={busy} onClick={() => void run('txt')}>
          导出 TXT
        </button>
        <button type="button" className="qn-btn" disabled={busy} onClick={() => void run('docx')}>
          导出 Word
        </button>
        <button type="button" className="qn-btn" disabled={busy} onClick={() => void run('epub')}>
          导出 EPUB
        </button>
      </div>
      {status ? <p className="qn-danger qn-small" data-testid="export-status">{status}</p> : null}
    </div>
  );
}
