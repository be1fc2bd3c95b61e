// Shown from the moment the window is asked to close until the program
// ends: the pending edits are being written, and the author sees why the
// window is still there.
import { useClosing } from '../shared/nativeWindow';

export function ClosingOverlay() {
  const closing = useClosing();
  if (!closing) return null;
  return (
    <div className="qn-backdrop qn-overlay-top" data-testid="closing-overlay">
      <div className="qn-overlay-card" role="status">
        <div className="qn-overlay-title">保存中…</div>
        <p className="qn-muted">正在写入尚未保存的内容，完成后窗口随即关闭。</p>
      </div>
    </div>
  );
}
