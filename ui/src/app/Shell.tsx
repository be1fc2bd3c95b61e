// The application shell after boot: title bar, sidebar (hidden in focus
// mode), the current route's screen inside the crash boundary, the task
// strip at the foot, and the dialogs mounted once. Every route change after the first render flushes
// pending edits.
import { lazy, Suspense, useEffect, useRef, useState, type ComponentType } from 'react';
import { Navigate, Route, Routes, useLocation } from 'react-router';
import { flushAll } from '../shared/flush';
import { CrashBoundary } from './CrashBoundary';
import { HomePage } from '../features/projects/components/HomePage';
import { Sidebar } from './Sidebar';
import { workbenchUi } from '../features/workbench/store/workbenchUi';
import { StylePicker } from '../features/style/components/StylePicker';
import { TitleBar } from './TitleBar';
import { TaskStrip } from './TaskStrip';
import { useRoom } from '../features/workbench/store/roomPrefs';
import { WelcomeDialog } from '../features/projects/components/WelcomeDialog';
import { AboutSection } from '../features/update/components/AboutSection';

// The home page is in the first script; every other screen is fetched when
// first shown, and all of them right after the home page is up (so that a
// screen opens at once, and still opens when the core has gone away).
// Once fetched, a screen renders straight away, without a blank frame.
const preloads: (() => Promise<unknown>)[] = [];

function lazyScreen<M, P extends object = object>(load: () => Promise<M>, pick: (m: M) => ComponentType<P>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  const fetchScreen = () => load().then((m) => (loaded = pick(m)));
  preloads.push(fetchScreen);
  const Pending = lazy(() => fetchScreen().then((c) => ({ default: c })));
  return function Screen(props: P) {
    // Chosen once per visit: switching while shown would remount the screen.
    const [C] = useState<ComponentType<P>>(() => loaded ?? (Pending as unknown as ComponentType<P>));
    return <C {...props} />;
  };
}

export function preloadScreens(): void {
  for (const load of preloads) void load().catch(() => undefined);
}

const ImportPage = lazyScreen(() => import('../features/import/components/ImportPage'), (m) => m.ImportPage);
const MemoryPage = lazyScreen(() => import('../features/memory/components/MemoryPage'), (m) => m.MemoryPage);
const CharactersPage = lazyScreen(() => import('../features/bible/characters/components/CharactersPage'), (m) => m.CharactersPage);
const SettingsPage = lazyScreen(() => import('../features/settings/components/SettingsPage'), (m) => m.SettingsPage);
const ForeshadowPage = lazyScreen(() => import('../features/bible/world/components/ForeshadowPage'), (m) => m.ForeshadowPage);
const WorldPage = lazyScreen(() => import('../features/bible/world/components/WorldPage'), (m) => m.WorldPage);
const StylePage = lazyScreen(() => import('../features/style/components/StylePage'), (m) => m.StylePage);
const OutlinePage = lazyScreen(() => import('../features/outline/components/OutlinePage'), (m) => m.OutlinePage);
const WorkbenchPage = lazyScreen(() => import('../features/workbench/components/WorkbenchPage'), (m) => m.WorkbenchPage);
const SearchDrawer = lazyScreen(() => import('../features/search/components/SearchDrawer'), (m) => m.SearchDrawer);
const StatsPage = lazyScreen(() => import('../features/stats/components/StatsPage'), (m) => m.StatsPage);
const SensitivePage = lazyScreen(() => import('../features/bible/sensitive/components/SensitivePage'), (m) => m.SensitivePage);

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
      <Route path="/workspace" element={<WorkbenchPage searchDrawer={<SearchDrawer />} />} />
      <Route path="/outline" element={<OutlinePage />} />
      <Route path="/memory" element={<MemoryPage />} />
      <Route path="/world" element={<WorldPage />} />
      <Route path="/characters" element={<CharactersPage />} />
      <Route path="/foreshadow" element={<ForeshadowPage />} />
      <Route path="/styles" element={<StylePage />} />
      <Route path="/compliance" element={<SensitivePage />} />
      <Route path="/settings" element={<SettingsPage about={<AboutSection />} />} />
      <Route path="/stats" element={<StatsPage />} />
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}

/** The room's theme, for the whole window while the room is shown. */
function useShellTheme(): string {
  const theme = useRoom().theme;
  const inRoom = useLocation().pathname === '/workspace';
  return inRoom && theme !== 'light' ? ` qn-theme-${theme}` : '';
}

export function Shell() {
  const focusMode = workbenchUi((s) => s.focusMode);
  const theme = useShellTheme();
  useFlushOnRouteChange();
  return (
    <div className={`qn-app${theme}`}>
      <TitleBar />
      <div className="qn-body">
        {focusMode ? null : <Sidebar />}
        <main className="qn-main">
          <CrashBoundary>
            <Suspense fallback={null}>
              <Screens />
            </Suspense>
          </CrashBoundary>
        </main>
      </div>
      <TaskStrip />
      <StylePicker />
      <WelcomeDialog />
    </div>
  );
}
