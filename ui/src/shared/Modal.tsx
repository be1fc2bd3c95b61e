// A centred panel over a dimmed backdrop (default width 520 px, at most 85 %
// of the viewport height, scrolling). A mouse press on the backdrop itself
// closes it; Escape closes only the topmost open modal, and never while an
// input method is composing. The alert/confirm/input dialog counts as a
// modal too (it is always on top).
import { useEffect, useRef } from 'react';
import { isPlainEscape } from './keys';

const stack: number[] = [];
let nextId = 1;

export function isTopModal(id: number): boolean {
  return stack.length > 0 && stack[stack.length - 1] === id;
}

export function openModalCount(): number {
  return stack.length;
}

/** Registers a modal layer while `open`; Escape calls `onEscape` for the topmost one. */
export function useModalLayer(open: boolean, onEscape: () => void): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    if (!open) return;
    const id = nextId++;
    stack.push(id);
    const onKey = (e: KeyboardEvent) => {
      if (!isPlainEscape(e) || !isTopModal(id)) return;
      e.preventDefault();
      e.stopPropagation();
      escape.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      const i = stack.indexOf(id);
      if (i >= 0) stack.splice(i, 1);
    };
  }, [open]);
}

export interface ModalProps {
  open: boolean;
  title: string;
  width?: number;
  onClose: () => void;
  children?: React.ReactNode;
  footer?: React.ReactNode;
  /** No "×": a choice the author must make with the footer's buttons. */
  hideClose?: boolean;
}

export function Modal({ open, title, width = 520, onClose, children, footer, hideClose }: ModalProps) {
  useModalLayer(open, onClose);
  if (!open) return null;
  return (
    <div
      className="qn-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="qn-modal" role="dialog" aria-modal="true" aria-label={title} style={{ width }}>
        <div className="qn-modal-head">
          <span className="qn-modal-title">{title}</span>
          {hideClose ? null : (
            <button type="button" className="qn-icon-btn" title="关闭" aria-label="关闭" onClick={onClose}>
              ×
            </button>
          )}
        </div>
        <div className="qn-modal-body">{children}</div>
        {footer ? <div className="qn-modal-foot">{footer}</div> : null}
      </div>
    </div>
  );
}

/** The footer of an editing modal: "取消" closes it, "保存" saves. */
export function SaveFooter({ onCancel, onSave }: { onCancel: () => void; onSave: () => void }) {
  return (
    <>
      <button type="button" className="qn-btn" onClick={onCancel}>
        取消
      </button>
      <button type="button" className="qn-btn qn-btn-primary" onClick={onSave}>
        保存
      </button>
    </>
  );
}
