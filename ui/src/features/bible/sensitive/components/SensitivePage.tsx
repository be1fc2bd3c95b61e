// The page "敏感词库" (route /compliance): the author's own list of words
// the chapter editor warns about. Global, not per book.
import { useMemo, useRef, useState } from 'react';
import { Modal, SaveFooter } from '../../../../shared/Modal';
import { isPlainEnter } from '../../../../shared/keys';
import { useSensitiveWords } from '../../../../shared/sensitiveWords';
import { useAppInfo } from '../../../../shared/appInfo';
import {
  addWord,
  clearWords,
  deleteWord,
  exportWords,
  importChosenFile,
  importFile,
  importPasted,
  toggleWord,
  wordRows,
} from '../wordStore';
import { categoryColor, groupWords } from '../wordList';
import './sensitive.css';

function AddDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [text, setText] = useState('');
  const submit = async () => {
    if (await addWord(text)) {
      setText('');
      onClose();
    }
  };
  return (
    <Modal
      open={open}
      title="添加词条"
      onClose={onClose}
      footer={<SaveFooter onCancel={onClose} onSave={() => void submit()} />}
    >
      <label className="qn-field">
        <span className="qn-field-label">词条 *</span>
        <input
          className="qn-input"
          autoFocus
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (isPlainEnter(e)) {
              e.preventDefault();
              void submit();
            }
          }}
        />
        <span className="qn-field-hint">整词匹配，工作台编辑器实时预警</span>
      </label>
    </Modal>
  );
}

function ImportDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [text, setText] = useState('');
  const fileRef = useRef<HTMLInputElement>(null);
  const native = useAppInfo((s) => s.nativeWindow);
  const paste = async () => {
    if (await importPasted(text)) {
      setText('');
      onClose();
    }
  };
  return (
    <Modal
      open={open}
      title="批量导入"
      width={560}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="qn-btn" onClick={onClose}>
            取消
          </button>
          <button type="button" className="qn-btn qn-btn-primary" disabled={!text.trim()} onClick={() => void paste()}>
            导入
          </button>
        </>
      }
    >
      <div className="qn-row">
        <button
          type="button"
          className="qn-btn"
          onClick={() => {
            if (native) void importChosenFile().then((done) => done && onClose());
            else fileRef.current?.click();
          }}
        >
          选择 txt 文件导入
        </button>
        <span className="qn-muted qn-small">每行一词，自动去重</span>
        <input
          ref={fileRef}
          type="file"
          accept=".txt,.csv,.md,text/plain"
          hidden
          data-testid="sensitive-file"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = '';
            if (file) void importFile(file).then(onClose);
          }}
        />
      </div>
      <div className="qn-field-label qn-sw-paste-label">或直接粘贴：</div>
      <textarea
        className="qn-input qn-sw-paste"
        rows={10}
        placeholder="每行一个词条…"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
    </Modal>
  );
}

export function SensitivePage() {
  const raw = useSensitiveWords((s) => s.sensitiveWords);
  const rows = useMemo(() => (raw ? wordRows() : []), [raw]);
  const [search, setSearch] = useState('');
  const [adding, setAdding] = useState(false);
  const [importing, setImporting] = useState(false);
  const groups = useMemo(() => groupWords(rows, search), [rows, search]);
  const enabled = rows.filter((w) => w.enabled).length;
  return (
    <div className="qn-page qn-sw">
      <div className="qn-page-head">
        <h1 className="qn-page-title">敏感词库</h1>
        <div className="qn-row">
          <button type="button" className="qn-btn qn-btn-primary" onClick={() => setAdding(true)}>
            添加词条
          </button>
          <button type="button" className="qn-btn" onClick={() => setImporting(true)}>
            批量导入
          </button>
          <button type="button" className="qn-btn" onClick={exportWords}>
            导出
          </button>
          <button type="button" className="qn-btn qn-danger" disabled={rows.length === 0} onClick={() => void clearWords()}>
            清空
          </button>
        </div>
      </div>
      <p className="qn-muted">工作台编辑器会实时扫描正文并预警命中词；停用的词条不参与扫描。整词匹配，词库仅保存在本机。</p>
      <div className="qn-row qn-sw-bar">
        <input className="qn-input qn-sw-search" placeholder="搜索词条…" value={search} onChange={(e) => setSearch(e.target.value)} />
        <span className="qn-muted qn-small" data-testid="sw-counts">
          共 {rows.length} 条 · 启用 {enabled} 条{groups.length > 0 ? ` · ${groups.length} 个类别` : ''}
        </span>
      </div>
      {groups.length === 0 ? (
        <div className="qn-empty-sub">词库为空。点「添加词条」逐条录入，或「批量导入」粘贴文本 / 选择 txt 文件。</div>
      ) : (
        groups.map((g) => (
          <section key={g.category} className="qn-sw-group">
            <div className="qn-sw-group-head">
              <span className={`qn-sw-dot qn-sw-${categoryColor(g.category)}`} />
              <span>{g.category}</span>
              <span className="qn-muted qn-small">{g.words.length} 条</span>
            </div>
            <div className="qn-sw-words">
              {g.words.map((w) => (
                <span key={w.id} className="qn-sw-word" data-testid="sw-word">
                  <button
                    type="button"
                    className={`qn-sw-toggle ${w.enabled ? 'on' : 'off'}`}
                    title={w.enabled ? '点击停用' : '点击启用'}
                    onClick={() => void toggleWord(w)}
                  >
                    {w.enabled ? '启用' : '停用'}
                  </button>
                  <span className={w.enabled ? '' : 'qn-sw-disabled'}>{w.word}</span>
                  <button type="button" className="qn-icon-btn" title="删除词条" aria-label="删除词条" onClick={() => void deleteWord(w.id)}>
                    ×
                  </button>
                </span>
              ))}
            </div>
          </section>
        ))
      )}
      <AddDialog open={adding} onClose={() => setAdding(false)} />
      <ImportDialog open={importing} onClose={() => setImporting(false)} />
    </div>
  );
}
