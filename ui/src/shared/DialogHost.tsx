// Renders the one shared dialog (confirm / alert / input). Messages are text
// and keep their line breaks. Enter in the input field answers "确定" unless
// an input method is composing.
import { useEffect, useRef } from 'react';
import { answerDialog, setDialogInput, useDialog } from './dialogs';
import { isPlainEnter } from './keys';
import { useModalLayer } from './Modal';

export function DialogHost() {
  const d = useDialog();
  const inputRef = useRef<HTMLInputElement>(null);
  const okRef = useRef<HTMLButtonElement>(null);
  useModalLayer(d.open, () => answerDialog(false));
  useEffect(() => {
    if (!d.open) return;
    if (d.kind === 'prompt') {
      inputRef.current?.focus();
      inputRef.current?.select();
    } else {
      okRef.current?.focus();
    }
  }, [d.open, d.kind, d.message]);
  if (!d.open) return null;
  return (
    <div
      className="qn-backdrop qn-dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) answerDialog(d.kind === 'alert');
      }}
    >
      <div className="qn-modal qn-dialog" role="alertdialog" aria-modal="true" aria-label={d.title}>
        <div className="qn-modal-head">
          <span className="qn-modal-title">{d.title}</span>
        </div>
        <div className="qn-modal-body">
          <div className="qn-dialog-message">{d.message}</div>
          {d.kind === 'prompt' ? (
            <input
              ref={inputRef}
              className="qn-input"
              value={d.input}
              onChange={(e) => setDialogInput(e.target.value)}
              onKeyDown={(e) => {
                if (isPlainEnter(e)) {
                  e.preventDefault();
                  answerDialog(true);
                }
              }}
            />
          ) : null}
        </div>
        <div className="qn-modal-foot">
          {d.kind !== 'alert' ? (
            <button type="button" className="qn-btn" onClick={() => answerDialog(false)}>
              取消
            </button>
          ) : null}
          <button ref={okRef} type="button" className="qn-btn qn-btn-primary" onClick={() => answerDialog(true)}>
            确定
          </button>
        </div>
      </div>
    </div>
  );
}
