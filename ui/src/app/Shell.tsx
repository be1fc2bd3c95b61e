// The application shell: title bar, sidebar (hidden in focus mode), the
// current route's screen inside the crash boundary, the task strip at the
// foot, and the dialogs mounted once. It is drawn before the boot ends (see Screens). Every route change
// after the first render flushes pending edits.
import { lazy, Suspense, useEffect, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { Navigate, Route, Routes, useLocation } from 'react-router';
import { flushAll } from '../shared/flush';
import { CrashBoundary } from './CrashBoundary';
import { HomePage } from '../features/projects/components/HomePage';
import { Sidebar } from './Sidebar';
import { workbenchUi } from '../features/workbench/store/workbenchUi';
import { usePicker } from '../shared/stylePicker';
import { mountWhenNeeded } from './mountWhenNeeded';
import { WelcomeDialog } from '../features/projects/components/WelcomeDialog';
import { TitleBar } from './TitleBar';
import { TaskStrip } from './TaskStrip';
import { useRoom } from '../features/workbench/store/roomPrefs';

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
const AboutSection = lazyScreen(() => import('../features/update/components/AboutSection'), (m) => m.AboutSection);
const SensitivePage = lazyScreen(() => import('../features/bible/sensitive/components/SensitivePage'), (m) => m.SensitivePage);

// The style picker, once a new book asks for it.
const StylePicker = mountWhenNeeded(
  () => usePicker((s) => s.open),
  () => import('../features/style/components/StylePicker').then((m) => m.StylePicker),
);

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

/**
 * The screens by route. Until the boot has read the data, the home page
 * shows its head with the shelf still loading and every other screen the
 * boot text; the routes stay the same elements, so nothing is mounted twice
 * when the boot ends.
 */
export function Screens({ booted = true }: { booted?: boolean }) {
  const ready = (screen: ReactNode) => (booted ? screen : <div className="qn-boot">正在初始化本地数据库…</div>);
  return (
    <Routes>
      <Route path="/" element={<HomePage booting={!booted} />} />
      <Route path="/import" element={ready(<ImportPage />)} />
      <Route path="/workspace" element={ready(<WorkbenchPage searchDrawer={<SearchDrawer />} />)} />
      <Route path="/outline" element={ready(<OutlinePage />)} />
      <Route path="/memory" element={ready(<MemoryPage />)} />
      <Route path="/world" element={ready(<WorldPage />)} />
      <Route path="/characters" element={ready(<CharactersPage />)} />
      <Route path="/foreshadow" element={ready(<ForeshadowPage />)} />
      <Route path="/styles" element={ready(<StylePage />)} />
      <Route path="/compliance" element={ready(<SensitivePage />)} />
      <Route path="/settings" element={ready(<SettingsPage about={<AboutSection />} />)} />
      <Route path="/stats" element={ready(<StatsPage />)} />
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

/** The window's frame, drawn as the page starts; the screens fill in once the boot has read the data. */
export function Shell({ booted = true }: { booted?: boolean }) {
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
              <Screens booted={booted} />
            </Suspense>
          </CrashBoundary>
        </main>
      </div>
      {booted ? <TaskStrip /> : null}
      <StylePicker />
      {/* Shown on most starts (while no service has a key): in the first script, after the boot. */}
      {booted ? <WelcomeDialog /> : null}
    </div>
  );
}
