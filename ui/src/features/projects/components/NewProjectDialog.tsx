// The dialog "新建项目": one field "书名"; Enter (outside input-method
// composition) or "创建" creates the book.
import { useEffect, useRef, useState } from 'react';
import { isPlainEnter } from '../../../shared/keys';
import { Modal } from '../../../shared/Modal';

export function NewProjectDialog({
  open,
  onClose,
  onCreate,
}: {
  open: boolean;
  onClose: () => void;
  onCreate: (name: string) => Promise<boolean>;
}) {
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (open) setTimeout(() => inputRef.current?.focus(), 0);
  }, [open]);
  const submit = async () => {
    if (busy || !name.trim()) return;
    setBusy(true);
    try {
      if (await onCreate(name)) setName('');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      open={open}
      title="新建项目"
      width={440}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="qn-btn" onClick={onClose}>
            取消
          </button>
          <button type="button" className="qn-btn qn-btn-primary" disabled={busy} onClick={() => void submit()}>
            创建
          </button>
        </>
      }
    >
      <label className="qn-field">
        <span className="qn-field-label">
          书名 <span className="qn-field-hint">之后可修改</span>
        </span>
        <input
          ref={inputRef}
          className="qn-input"
          placeholder="例如：星海执剑人"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (isPlainEnter(e)) {
              e.preventDefault();
              void submit();
            }
          }}
        />
      </label>
    </Modal>
  );
}
