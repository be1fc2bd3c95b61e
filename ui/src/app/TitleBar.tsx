// The title bar: the mark "灯" and the product name. The page runs in the
// author's browser, which has its own frame, so window buttons and the drag
// region exist only inside a native window.
import { useAppInfo } from '../shared/appInfo';

export function Mark({ size = 22 }: { size?: number }) {
  return (
    <span className="qn-mark" style={{ width: size, height: size, fontSize: size * 0.6 }} aria-hidden="true">
      灯
    </span>
  );
}

export function TitleBar() {
  const native = useAppInfo((s) => s.nativeWindow);
  return (
    <header className={`qn-titlebar${native ? ' qn-titlebar-native' : ''}`}>
      <Mark />
      <span className="qn-titlebar-name">灯芯文坊</span>
    </header>
  );
}
