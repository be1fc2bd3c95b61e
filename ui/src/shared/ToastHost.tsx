// Renders the toasts at the top right, newest last.
import { useToasts } from './toasts';

export function ToastHost() {
  const items = useToasts((s) => s.items);
  return (
    <div className="qn-toasts" aria-live="polite">
      {items.map((t) => (
        <div key={t.id} className={`qn-toast qn-toast-${t.tone}`} role="status">
          {t.message}
        </div>
      ))}
    </div>
  );
}
