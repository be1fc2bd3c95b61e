// The application shell after boot: title bar, sidebar (hidden in focus
// mode), the current route's screen inside the crash boundary, and the
// dialogs mounted once. Every route change after the first render flushes
// pending edits.
import { useEffect, useRef } from 'react';
import { Navigate, Route, Routes, useLocation } from 'react-router';
import { flushAll } from '../shared/flush';
import { SensitivePage } from '../bible/sensitive/SensitivePage';
import { CrashBoundary } from './CrashBoundary';
import { HomePage } from './HomePage';
import { ImportPage } from './import/ImportPage';
import { MemoryPage } from './memory/MemoryPage';
import { Sidebar } from './Sidebar';
import { useApp } from './store';
import { StylePicker } from './StylePicker';
import { TitleBar } from './TitleBar';
import { CharactersPage } from '../bible/characters/CharactersPage';
import { SettingsPage } from '../bible/settings/SettingsPage';
import { ForeshadowPage } from '../bible/world/ForeshadowPage';
import { WorldPage } from '../bible/world/WorldPage';
import { StylePage } from '../style/StylePage';
import { OutlinePage } from './outline/OutlinePage';
import { WelcomeDialog } from './WelcomeDialog';
import { WorkbenchPage } from './workbench/WorkbenchPage';

function useFlushOnRouteChange(): void {
  const { pathname } = useLocation();
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    flushAll();
  }, [pathname]);
}

export function Screens() {
  return (
    <Routes>
      <Route path="/" element={<HomePage />} />
      <Route path="/import" element={<ImportPage />} />
      <Route path="/workspace" element={<WorkbenchPage />} />
      <Route path="/outline" element={<OutlinePage />} />
      <Route path="/memory" element={<MemoryPage />} />
      <Route path="/world" element={<WorldPage />} />
      <Route path="/characters" element={<CharactersPage />} />
      <Route path="/foreshadow" element={<ForeshadowPage />} />
      <Route path="/styles" element={<StylePage />} />
      <Route path="/compliance" element={<SensitivePage />} />
      <Route path="/settings" element={<SettingsPage />} />
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}

export function Shell() {
  const focusMode = useApp((s) => s.focusMode);
  useFlushOnRouteChange();
  return (
    <div className="qn-app">
      <TitleBar />
      <div className="qn-body">
        {focusMode ? null : <Sidebar />}
        <main className="qn-main">
          <CrashBoundary>
            <Screens />
          </CrashBoundary>
        </main>
      </div>
      <StylePicker />
      <WelcomeDialog />
    </div>
  );
}
