// The find bar's state: Ctrl+F / Cmd+F opens it and focuses its field
// (with Shift: the book search, handled elsewhere); the workbench knows
// whether it is shown (Escape closes the bar before leaving focus mode).
import { useEffect, useState } from 'react';
import { isModKey } from '../../../shared/keys';
import { workbenchUi } from '../store/workbenchUi';

export function useFindBar() {
  const [findOpen, setFindOpen] = useState(false);
  /** Bumped on each Ctrl+F: the bar focuses its field again. */
  const [findFocus, setFindFocus] = useState(0);

  useEffect(() => workbenchUi.setState({ findOpen }), [findOpen]);
  useEffect(() => () => workbenchUi.setState({ findOpen: false }), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isModKey(e, 'f') || e.altKey || e.shiftKey) return;
      e.preventDefault();
      setFindOpen(true);
      setFindFocus((n) => n + 1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return { findOpen, findFocus, setFindOpen };
}
