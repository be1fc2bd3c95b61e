// The sidebar button "有新版本 v<version>", shown while a check found a newer
// version; it starts the installation.
import { useUpdate } from '../store/updateStore';

export function UpdateButton() {
  const available = useUpdate((s) => s.available);
  const installing = useUpdate((s) => s.installing);
  if (!available) return null;
  return (
    <button
      type="button"
      className="qn-btn qn-btn-accent qn-btn-block"
      disabled={installing}
      onClick={() => void import('../update').then((m) => m.installUpdate())}
    >
      有新版本 v{available.version}
    </button>
  );
}
