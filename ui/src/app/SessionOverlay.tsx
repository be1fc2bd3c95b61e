// Shown once another page took over the live session: this page no longer
// saves anything until the author continues here. Continuing reads every
// record the page shows again (the lists, and each open editor through the
// reload registry) before the overlay lets input through.
import { useState } from 'react';
import { errorMessage } from '../shared/bridge';
import { showAlert } from '../shared/dialogs';
import { reloadAll } from '../shared/reload';
import { takeOver, useSession } from '../shared/session';
import { refreshProjectData, refreshProjects, useBook } from '../shared/book';
import { refreshStyles } from '../shared/styles';

export function SessionOverlay() {
  const lost = useSession((s) => s.lost);
  const [busy, setBusy] = useState(false);
  if (!lost && !busy) return null;
  const resume = async () => {
    setBusy(true);
    try {
      await takeOver();
      // The other page may have changed anything: read it again.
      await Promise.all([
        refreshProjects(),
        refreshStyles(),
        refreshProjectData(useBook.getState().currentProjectId),
        reloadAll(),
      ]);
    } catch (e) {
      void showAlert(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="qn-backdrop qn-overlay-top">
      <div className="qn-overlay-card" role="alertdialog" aria-label="页面已停用">
        <div className="qn-overlay-title">灯芯文坊已在另一个页面中打开</div>
        <p className="qn-muted">为避免两个页面同时保存同一章节，此页面已停止自动保存。</p>
        <button type="button" className="qn-btn qn-btn-primary" disabled={busy} onClick={() => void resume()}>
          在此处继续
        </button>
      </div>
    </div>
  );
}
