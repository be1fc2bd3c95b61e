// The title bar: the program's icon and the product name. Inside the program's
// own window (no system frame) the bar also drags the window and holds the
// window buttons; in a browser tab the tab's own frame serves, so neither
// exists there.
import { useEffect, useState, type MouseEvent } from 'react';
import { useAppInfo } from '../shared/appInfo';
import { closeWindow, windowCommands } from '../shared/nativeWindow';
import iconUrl from '../../../packaging/icon/quillnest.svg';

/** The program's icon (the same drawing its window, installer and menus are rendered from). */
export function Mark({ size = 22 }: { size?: number }) {
  return <img className="qn-mark-icon" src={iconUrl} width={size} height={size} alt="" aria-hidden="true" draggable={false} />;
}

/** Whether the window is maximised, read again on every resize. */
function useMaximized(active: boolean): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!active) return;
    let alive = true;
    const read = () => void windowCommands.isMaximized().then((m) => alive && setMaximized(m));
    read();
    window.addEventListener('resize', read);
    return () => {
      alive = false;
      window.removeEventListener('resize', read);
    };
  }, [active]);
  return maximized;
}

function WindowButtons() {
  const maximized = useMaximized(true);
  return (
    <div className="qn-winbtns">
      <button type="button" className="qn-winbtn" title="最小化" aria-label="最小化" onClick={() => void windowCommands.minimize()}>
        <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1 5.5h8" /></svg>
      </button>
      <button
        type="button"
        className="qn-winbtn"
        title={maximized ? '还原' : '最大化'}
        aria-label={maximized ? '还原' : '最大化'}
        onClick={() => void windowCommands.toggleMaximize()}
      >
        {maximized ? (
          <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1.5 3.5h5v5h-5z M3.5 3.5v-2h5v5h-2" /></svg>
        ) : (
          <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1.5 1.5h7v7h-7z" /></svg>
        )}
      </button>
      <button type="button" className="qn-winbtn qn-winbtn-close" title="关闭" aria-label="关闭" onClick={() => void closeWindow()}>
        <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1.5 1.5l7 7M8.5 1.5l-7 7" /></svg>
      </button>
    </div>
  );
}

export function TitleBar() {
  const native = useAppInfo((s) => s.nativeWindow);
  // The bar itself (not its buttons) moves the window; a double click
  // maximises or restores it. The move starts once the pointer moves with
  // the button held: a move started on the press takes the pointer from the
  // page, which then never sees the second click of a double click.
  const onMouseDown = (e: MouseEvent) => {
    if (!native || e.button !== 0 || e.detail > 1) return;
    if ((e.target as HTMLElement).closest('button')) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const stop = () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', stop);
    };
    const onMove = (m: globalThis.MouseEvent) => {
      if ((m.buttons & 1) === 0) return stop();
      if (Math.abs(m.clientX - x0) + Math.abs(m.clientY - y0) < 4) return;
      stop();
      void windowCommands.startDrag();
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', stop);
  };
  const onDoubleClick = (e: MouseEvent) => {
    if (!native || (e.target as HTMLElement).closest('button')) return;
    void windowCommands.toggleMaximize();
  };
  return (
    <header
      className={`qn-titlebar${native ? ' qn-titlebar-native' : ''}`}
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
    >
      <Mark />
      <span className="qn-titlebar-name">灯芯文坊</span>
      {native ? <WindowButtons /> : null}
    </header>
  );
}
