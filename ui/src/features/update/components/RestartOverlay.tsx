// Shown after an update was installed, while the core restarts: "正在重启…".
// The page reloads itself once the core answers again (update.ts).
import { useUpdate } from '../store/updateStore';

export function RestartOverlay() {
  const restarting = useUpdate((s) => s.restarting);
  if (!restarting) return null;
  return (
    <div className="qn-backdrop qn-overlay-top">
      <div className="qn-overlay-card" role="status">
        <div className="qn-spinner" aria-hidden="true" />
        正在重启…
      </div>
    </div>
  );
}
