// "导入书稿": an existing novel brought in whole. The author picks a file
// (TXT, Word, EPUB), sees the encoding the core detected (and may change
// it), reviews the volumes and chapters found with their word counts, fixes
// the split (merge with the previous chapter, split at a line, rename,
// drop; each edit can be undone) and writes it as a new book or after the
// last chapter of a book.
import { useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { errorMessage } from '../../../shared/bridge';
import { showAlert, showPrompt } from '../../../shared/dialogs';
import { toast } from '../../../shared/toasts';
import { refreshProjects, setCurrentProject, useBook } from '../../../shared/book';
import { ENCODINGS, commitImport, previewFile } from '../api';
import { commitPlan, drop, initialPlan, mergeWithPrevious, rename, totalWords, type PlanRow, type Preview } from '../plan';
import { SplitDialog } from './SplitDialog';
import './import.css';

const FORMAT_LABEL: Record<string, string> = { txt: '纯文本', docx: 'Word 文档', epub: 'EPUB 电子书' };

function stem(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot > 0 ? name.slice(0, dot) : name).trim();
}

function ChapterRow({
  row,
  index,
  onMerge,
  onSplit,
  onRename,
  onDrop,
}: {
  row: PlanRow;
  index: number;
  onMerge: () => void;
  onSplit: () => void;
  onRename: () => void;
  onDrop: () => void;
}) {
  return (
    <li className="qn-import-row" data-testid="import-chapter">
      <span className="qn-import-no">{index + 1}</span>
      <span className="qn-import-title" title={row.title}>
        {row.title}
        {row.prologue ? <span className="qn-import-tag">开头文字</span> : null}
      </span>
      <span className="qn-import-words">{row.words} 字</span>
      <span className="qn-import-actions">
        <button type="button" className="qn-link" onClick={onRename}>
          重命名
        </button>
        <button type="button" className="qn-link" disabled={index === 0} onClick={onMerge}>
          并入上一章
        </button>
        <button type="button" className="qn-link" onClick={onSplit}>
          拆分
        </button>
        <button type="button" className="qn-link qn-danger" onClick={onDrop}>
          删除
        </button>
      </span>
    </li>
  );
}

export function ImportPage() {
  const navigate = useNavigate();
  const projects = useBook((s) => s.projects);
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [rows, setRowsNow] = useState<PlanRow[]>([]);
  // The plan before each edit, newest last, with what the edit did: "撤销"
  // takes the newest back.
  const [past, setPast] = useState<{ rows: PlanRow[]; what: string }[]>([]);
  const setRows = (next: PlanRow[]) => {
    setRowsNow(next);
    setPast([]);
  };
  const edit = (what: string, change: (r: PlanRow[]) => PlanRow[]) => {
    setPast((p) => [...p.slice(-49), { rows, what }]);
    setRowsNow(change(rows));
  };
  const undo = () => {
    const last = past[past.length - 1];
    if (!last) return;
    setPast(past.slice(0, -1));
    setRowsNow(last.rows);
  };
  const [reading, setReading] = useState(false);
  const [writing, setWriting] = useState(false);
  const [target, setTarget] = useState<'new' | 'existing'>('new');
  const [title, setTitle] = useState('');
  const [projectId, setProjectId] = useState('');
  const [splitting, setSplitting] = useState<number | null>(null);
  // The encoding last asked for ('' = detect); kept when a read fails so the
  // author can try another one.
  const [encoding, setEncoding] = useState('');
  const nextKey = useRef(100000);

  const read = async (f: File, encoding: string) => {
    setEncoding(encoding);
    setReading(true);
    try {
      const p = await previewFile(f, encoding);
      setPreview(p);
      setRows(initialPlan(p));
      if (!encoding) setTitle(p.title || stem(f.name));
    } catch (e) {
      setPreview(null);
      setRows([]);
      void showAlert(`读取文件失败：${errorMessage(e)}`);
    } finally {
      setReading(false);
    }
  };

  const onFile = (f: File | undefined) => {
    if (!f) return;
    setFile(f);
    setPreview(null);
    setRows([]);
    void read(f, '');
  };

  const volumeTitles = preview?.volumes ?? [];
  const total = useMemo(() => totalWords(rows), [rows]);
  const volumeCount = useMemo(() => new Set(rows.filter((r) => r.volume >= 0).map((r) => r.volume)).size, [rows]);

  const onRename = async (i: number) => {
    const t = await showPrompt('章节标题', rows[i].title);
    if (t === null) return;
    if (!t.trim()) {
      void showAlert('章节标题不能为空');
      return;
    }
    edit(`重命名「${rows[i].title}」`, (r) => rename(r, i, t.trim()));
  };

  const onCommit = async () => {
    if (!preview || rows.length === 0) return;
    if (target === 'existing' && !projectId) {
      void showAlert('请选择要追加到的书');
      return;
    }
    setWriting(true);
    try {
      const ans = await commitImport({
        previewId: preview.previewId,
        plan: commitPlan(preview.volumes, rows),
        ...(target === 'existing' ? { projectId } : { title: title.trim() }),
      });
      await refreshProjects();
      await setCurrentProject(ans.projectId);
      toast(`已导入《${ans.title}》${ans.chapters} 章`);
      // Offer to build the memory of the chapters just written.
      const last = ans.firstSeqNo + ans.chapters - 1;
      navigate(`/memory?imported=${ans.chapters}&from=${ans.firstSeqNo}&to=${last}`);
    } catch {
      // shown in the alert dialog by the bridge
    } finally {
      setWriting(false);
    }
  };

  // Volume headers appear where a row's volume differs from the row before.
  const items: React.ReactNode[] = [];
  rows.forEach((row, i) => {
    if (row.volume >= 0 && (i === 0 || rows[i - 1].volume !== row.volume)) {
      items.push(
        <li key={`v${row.key}`} className="qn-import-volume" data-testid="import-volume">
          {volumeTitles[row.volume]?.title ?? '未命名卷'}
        </li>,
      );
    }
    items.push(
      <ChapterRow
        key={row.key}
        row={row}
        index={i}
        onMerge={() => edit(`并入「${row.title}」`, (r) => mergeWithPrevious(r, i, preview?.chapters ?? []))}
        onSplit={() => setSplitting(i)}
        onRename={() => void onRename(i)}
        onDrop={() => edit(`删除「${row.title}」`, (r) => drop(r, i))}
      />,
    );
  });

  return (
    <div className="qn-page qn-import">
      <div className="qn-page-head">
        <div>
          <h1 className="qn-page-title">导入书稿</h1>
          <div className="qn-muted">把已经写好的小说整本导入：支持 TXT（UTF-8、UTF-16、GBK/GB18030）、Word（.docx）和 EPUB</div>
        </div>
        <button type="button" className="qn-btn" onClick={() => navigate('/')}>
          返回书架
        </button>
      </div>

      <div className="qn-import-source qn-card">
        {/* The browser's own file button speaks the system's language
            ("Choose File"): it stays hidden behind one of ours. */}
        <label className={`qn-import-file${reading || writing ? ' qn-disabled' : ''}`}>
          <input
            type="file"
            className="qn-visually-hidden"
            accept=".txt,.text,.docx,.epub,text/plain"
            aria-label="选择要导入的文件"
            disabled={reading || writing}
            onChange={(e) => onFile(e.target.files?.[0])}
          />
          <span className="qn-btn" aria-hidden="true">
            选择文件…
          </span>
          <span className={file ? '' : 'qn-muted'} data-testid="import-file-name">
            {file ? file.name : '未选择文件'}
          </span>
        </label>
        {reading ? <div className="qn-muted">正在读取并分章…</div> : null}
        {file && (!preview || preview.format === 'txt') ? (
          <label className="qn-import-encoding">
            文件编码：
            <select
              className="qn-select"
              aria-label="文件编码"
              value={preview?.encoding ?? encoding}
              disabled={reading}
              onChange={(e) => void read(file, e.target.value)}
            >
              {preview ? null : <option value="">自动识别</option>}
              {(preview?.encodings ?? ENCODINGS).map((enc) => (
                <option key={enc.value} value={enc.value}>
                  {enc.label}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        {preview && file ? (
          <div className="qn-import-facts">
            <span>格式：{FORMAT_LABEL[preview.format] ?? preview.format}</span>
            {preview.author ? <span data-testid="import-author">作者：{preview.author}</span> : null}
            <span data-testid="import-summary">
              {volumeCount > 0 ? `${volumeCount} 卷 · ` : ''}
              {rows.length} 章 · 共 {total} 字
            </span>
          </div>
        ) : null}
      </div>

      {preview ? (
        <>
          <div className="qn-import-target qn-card">
            <span className="qn-field-label">导入到</span>
            <label>
              <input type="radio" name="import-target" checked={target === 'new'} onChange={() => setTarget('new')} />
              新建一本书
            </label>
            {target === 'new' ? (
              <input
                className="qn-input"
                aria-label="书名"
                placeholder="书名"
                value={title}
                onChange={(e) => setTitle(e.target.value)}
              />
            ) : null}
            <label>
              <input
                type="radio"
                name="import-target"
                checked={target === 'existing'}
                disabled={projects.length === 0}
                onChange={() => setTarget('existing')}
              />
              追加到已有的书（接在最后一章之后）
            </label>
            {target === 'existing' ? (
              <select
                className="qn-select"
                aria-label="追加到的书"
                value={projectId}
                onChange={(e) => setProjectId(e.target.value)}
              >
                <option value="">请选择…</option>
                {projects.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.title}
                  </option>
                ))}
              </select>
            ) : null}
          </div>

          {past.length > 0 ? (
            <div className="qn-import-undo qn-small" data-testid="import-undo">
              <span className="qn-muted">已{past[past.length - 1].what}</span>
              <button type="button" className="qn-btn" onClick={undo}>
                撤销
              </button>
            </div>
          ) : null}
          <ol className="qn-import-list">{items}</ol>
          {rows.length === 0 ? <div className="qn-muted">所有章节都已删除，没有可导入的内容。</div> : null}

          <div className="qn-import-foot">
            <button
              type="button"
              className="qn-btn qn-btn-primary"
              disabled={writing || reading || rows.length === 0}
              onClick={() => void onCommit()}
            >
              {writing ? '正在导入…' : `导入 ${rows.length} 章`}
            </button>
          </div>
        </>
      ) : null}

      {preview && splitting !== null && rows[splitting] ? (
        <SplitDialog
          previewId={preview.previewId}
          rows={rows}
          index={splitting}
          nextKey={() => nextKey.current++}
          onDone={(next) => {
            if (next) edit(`拆分「${rows[splitting].title}」`, () => next);
            setSplitting(null);
          }}
        />
      ) : null}
    </div>
  );
}
