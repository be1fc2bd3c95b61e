// The boot sequence, run once when the page starts:
//   1. the settings (providers, active provider, recent full chapters, style
//      per book, deep check mode), read all at once;
//   2. the sensitive words, the projects and the styles (asked for together
//      with the settings);
//   3. the start-up backup (a failure is ignored);
//   4. the model catalogue and the provider fix-ups, done by the core
//      (`model_client_start`, see modelBoot.ts);
//   5. the loaded values go into the store with `booted` set;
//   6. the writing room's prefs are applied and the last session's book and
//      chapter reopened (read with the settings in step 1).
// Any failure not marked as ignored ends the boot with `bootError` set; the
// shell then shows "初始化失败：" and the message. A malformed
// `style_by_project` is such a failure.
import { BridgeError, errorMessage } from '../shared/bridge';
import * as api from './api';
import * as sharedApi from '../shared/api';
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

const SETTINGS = ['providers', 'active_provider_id', 'recent_full_chapters', 'style_by_project', 'deep_check_mode'] as const;

function kvGet(key: string): Promise<string | null> {
  return sharedApi.readSetting(key);
}

// The model part of the boot. The core keeps the catalogue and the provider
// records: `model_client_start` lays the stored catalogue over the built-in
// tables, refreshes it when it is older than 168 hours (a failed download is
// ignored there and the attempt recorded), runs the provider fix-ups (model
// renames, context windows) and answers the providers as they now stand.
// A failing fix-up fails the boot. A core without the command (404) leaves
// the providers as stored.
async function startModelClient(): Promise<ProvidersView> {
  try {
    return readProvidersView(await api.startModelClient());
  } catch (e) {
    if (!(e instanceof BridgeError && e.status === 404)) throw e;
    const stored = await sharedApi.readSetting('providers');
    return { providers: asList(stored) as Provider[], status: {} };
  }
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
    // The reads are asked for together: each is one round trip to the core.
    const [[, activeId, recent, styleByProjectText, deep], roomText, sessionText, wordRows, projectRows, styleRows] =
      await Promise.all([
        Promise.all(SETTINGS.map(kvGet)),
        kvGet('room_prefs').catch(() => null),
        kvGet('last_session').catch(() => null),
        sharedApi.listSensitiveWords(),
        sharedApi.listProjects(),
        sharedApi.listStyles(),
      ]);
    useRoom.setState(parseRoomPrefs(roomText));
    const sensitiveWords = asRows(wordRows);
    const projects = asRows(projectRows) as Project[];
    const styles = asRows(styleRows) as StyleTemplate[];
    try {
      // The core took it as the program started; this call collects it.
      await api.collectStartBackup();
    } catch {
      // The start-up backup is a convenience; the author can still work.
    }
    const { providers, status } = await startModelClient();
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
