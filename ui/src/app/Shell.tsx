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
import { GeneralScreen, ProjectScreen } from './Placeholders';
import { Sidebar } from './Sidebar';
import { useApp } from './store';
import { StylePicker } from './StylePicker';
import { TitleBar } from './TitleBar';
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
      <Route path="/workspace" element={<WorkbenchPage />} />
      <Route path="/outline" element={<ProjectScreen title="大纲" empty="大纲与记忆" />} />
      <Route path="/world" element={<ProjectScreen title="世界观设定" empty="世界观设定" />} />
      <Route path="/characters" element={<ProjectScreen title="人物与关系" empty="人物与关系" />} />
      <Route path="/foreshadow" element={<ProjectScreen title="伏笔追踪" empty="伏笔追踪" />} />
      <Route path="/styles" element={<GeneralScreen title="风格工坊" />} />
      <Route path="/compliance" element={<SensitivePage />} />
      <Route path="/settings" element={<GeneralScreen title="设置" />} />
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
    </div>
  );
}
