// The boot sequence, run once when the page starts. Its reads go to the
// core in one request (`invoke_batch`, run there in this order):
//   1. the live session is claimed (before anything is read, so an older
//      page stops saving first);
//   2. what the core says about itself (`app_info`);
//   3. the settings (providers, active provider, recent full chapters, style
//      per book, deep check mode, the writing room's prefs, the last session);
//   4. the sensitive words, the projects and the styles;
//   5. the start-up backup the core took as it started (a failure is ignored);
//   6. the model catalogue and the provider fix-ups, done by the core
//      (`model_client_start`);
// then the loaded values go into the stores with `booted` set, the writing
// room's prefs are applied and the last session's book and chapter reopened.
// Any failure not marked as ignored ends the boot with `bootError` set; the
// shell then shows "初始化失败：" and the message. A malformed
// `style_by_project` is such a failure.
import { batchCall, errorMessage, invokeBatch, type Settled } from '../shared/bridge';
import { applyAppInfo } from '../shared/appInfo';
import { useSession } from '../shared/session';
import { asList, asRows } from '../shared/normalize';
import { registerBookList, useBook } from '../shared/book';
import { readProvidersView, useModels, type ProvidersView } from '../shared/models';
import { useSensitiveWords } from '../shared/sensitiveWords';
import { useStyles } from '../shared/styles';
import { useApp } from './store';
import { parseRoomPrefs, useRoom } from '../features/workbench/store/roomPrefs';
import { parseSession, resumeSession } from '../features/workbench/store/resume';
import { bibleLists } from '../features/bible/store/bibleStore';
import { summaryLists } from '../features/outline/store/summaries';
import { queueList } from '../features/workbench/store/proposalStore';
import type { Project, Provider, StyleTemplate } from '../shared/records';

// The features' lists of the open book, read whenever the book is.
for (const list of [bibleLists, summaryLists, queueList]) registerBookList(list);

const SETTINGS = ['providers', 'active_provider_id', 'recent_full_chapters', 'style_by_project', 'deep_check_mode', 'room_prefs', 'last_session'] as const;

/** A call's value, or its failure thrown (a failure that ends the boot). */
function must<T>(s: Settled<T>): T {
  if (!s.ok) throw s.error;
  return s.value;
}

/** A call's value, or `fallback` when it failed (a read the boot can do without). */
const orElse = <T, F>(s: Settled<T>, fallback: F): T | F => (s.ok ? s.value : fallback);

// The core keeps the catalogue and the provider records: `model_client_start`
// lays the stored catalogue over the built-in tables, refreshes it when it
// is older than 168 hours (a failed download is ignored there and the
// attempt recorded), runs the provider fix-ups (model renames, context
// windows) and answers the providers as they now stand. A failing fix-up
// fails the boot. A core without the command leaves the providers as stored.
function providersFrom(started: Settled<unknown>, stored: string | null): ProvidersView {
  if (started.ok) return readProvidersView(started.value);
  if (started.error.kind !== 'NotFound') throw started.error;
  return { providers: asList(stored) as Provider[], status: {} };
}

/** `recent_full_chapters`: the stored integer, 2 when absent or unreadable. */
export function parseRecentFull(v: string | null): number {
  if (v === null || v.trim() === '') return 2;
  const n = Number(v);
  return Number.isInteger(n) && n >= 0 ? n : 2;
}

/** `style_by_project`: a JSON object of project id → style id or null; throws when malformed. */
export function parseStyleByProject(v: string | null): Record<string, string | null> {
  if (v === null || v === '') return {};
  const p = JSON.parse(v);
  if (p === null || typeof p !== 'object' || Array.isArray(p)) throw new Error('style_by_project 不是对象');
  const out: Record<string, string | null> = {};
  for (const [k, id] of Object.entries(p)) out[k] = typeof id === 'string' ? id : null;
  return out;
}

let started: Promise<void> | null = null;

/** Runs the boot once; later calls return the same promise. */
export function boot(): Promise<void> {
  if (!started) started = runBoot();
  return started;
}

/** For tests: forget that the boot ran. */
export function resetBoot(): void {
  started = null;
}

async function runBoot(): Promise<void> {
  try {
    // A refused claim leaves this page working (the other page is told by event).
    const [, info, ...rest] = await invokeBatch([
      batchCall('claim_session', { sessionId: useSession.getState().sessionId }),
      batchCall('app_info', {}),
      ...SETTINGS.map((key) => batchCall('kv_get', { key })),
      batchCall('list_sensitive_words', {}),
      batchCall('list_projects', {}),
      batchCall('list_style_templates', {}),
      batchCall('backup_database', { atStart: true }),
      batchCall('model_client_start', {}),
    ]);
    if (info.ok) applyAppInfo(info.value);
    const settings = rest.slice(0, SETTINGS.length) as Settled<string | null>[];
    const [wordRows, projectRows, styleRows, , started] = rest.slice(SETTINGS.length);
    const [storedProviders, activeId, recent, styleByProjectText, deep] = settings.slice(0, 5).map(must);
    const [roomText, sessionText] = settings.slice(5).map((s) => orElse(s, null));
    useRoom.setState(parseRoomPrefs(roomText));
    const sensitiveWords = asRows(must(wordRows));
    const projects = asRows(must(projectRows)) as Project[];
    const styles = asRows(must(styleRows)) as StyleTemplate[];
    const { providers, status } = providersFrom(started, storedProviders);
    const styleByProject = parseStyleByProject(styleByProjectText);
    useModels.setState({
      providers,
      providerStatus: status,
      activeProviderId: activeId || null,
      recentFullChapters: parseRecentFull(recent),
      deepCheckMode: deep === 'true',
    });
    useSensitiveWords.setState({ sensitiveWords });
    useBook.setState({ projects });
    useStyles.setState({ styles, styleByProject, activeStyleId: null });
    useApp.setState({ booted: true, bootError: null });
    await resumeSession(parseSession(sessionText));
  } catch (e) {
    useApp.setState({ booted: true, bootError: errorMessage(e) });
  }
}
