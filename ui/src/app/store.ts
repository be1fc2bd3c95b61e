// The application store: settings, providers, the project list, the open
// book's records and the active style. Views subscribe; actions call the
// core's commands through the bridge and then replace the named fields in one
// update.
//
// The open book's chapters are heads only (`list_chapter_heads`): a chapter's
// text is loaded when it is opened. Results of a load are applied only while
// the book they were loaded for is still the open one, so switching books
// quickly never shows one book's records under another.
import { create } from 'zustand';
import { errorMessage } from '../shared/bridge';
import * as api from './api';
import { countWords } from '../shared/countWords';
import { showAlert } from '../shared/dialogs';
import { onEvent } from '../shared/events';
import { asRows, normalizeCharacters, normalizeSummaries, normalizeWorld, type Row } from './normalize';
import { readProvidersView, type ProvidersView } from './modelBoot';
import type { Chapter, ChapterHead, Character, Foreshadowing, Project, Provider, Relationship, StyleTemplate, Summary, Volume, WorldSetting } from '../shared/records';

export interface AppState {
  booted: boolean;
  bootError: string | null;
  providers: Provider[];
  /** Per provider: key saved, masked key, plain-http warning (from the core). */
  providerStatus: ProvidersView['status'];
  activeProviderId: string | null;
  recentFullChapters: number;
  deepCheckMode: boolean;
  focusMode: boolean;
  projects: Project[];
  currentProjectId: string | null;
  chapters: ChapterHead[];
  currentChapterId: string | null;
  volumes: Volume[];
  characters: Character[];
  relationships: Relationship[];
  world: WorldSetting[];
  foreshadowings: Foreshadowing[];
  summaries: Summary[];
  proposals: Row[];
  styles: StyleTemplate[];
  activeStyleId: string | null;
  styleByProject: Record<string, string | null>;
  sensitiveWords: Row[];
}

export const initialAppState: AppState = {
  booted: false,
  bootError: null,
  providers: [],
  providerStatus: {},
  activeProviderId: null,
  recentFullChapters: 2,
  deepCheckMode: false,
  focusMode: false,
  projects: [],
  currentProjectId: null,
  chapters: [],
  currentChapterId: null,
  volumes: [],
  characters: [],
  relationships: [],
  world: [],
  foreshadowings: [],
  summaries: [],
  proposals: [],
  styles: [],
  activeStyleId: null,
  styleByProject: {},
  sensitiveWords: [],
};

const emptyBook = {
  chapters: [],
  volumes: [],
  characters: [],
  relationships: [],
  world: [],
  foreshadowings: [],
  summaries: [],
  proposals: [],
} satisfies Partial<AppState>;

export const useApp = create<AppState>(() => ({ ...initialAppState }));

const get = () => useApp.getState();
const set = (patch: Partial<AppState>) => useApp.setState(patch);

/** Applies `patch` only while `projectId` is still the open book. */
function setForProject(projectId: string, patch: Partial<AppState>): void {
  if (get().currentProjectId === projectId) set(patch);
}

export async function refreshProjects(): Promise<void> {
  set({ projects: asRows(await api.listProjects()) as Project[] });
}

export async function refreshStyles(): Promise<void> {
  set({ styles: asRows(await api.listStyles()) as StyleTemplate[] });
}

export async function refreshSensitiveWords(): Promise<void> {
  set({ sensitiveWords: asRows(await api.listSensitiveWords()) });
}

export async function refreshChapters(): Promise<void> {
  const pid = get().currentProjectId;
  if (!pid) return;
  const heads = asRows(await api.bookLists.chapterHeads(pid));
  setForProject(pid, { chapters: heads as ChapterHead[] });
}

/**
 * Puts a chapter row the core just answered (a save) into the heads in
 * place of a reload: the text stays out (its count goes in, by the rule the
 * core counts heads with), the other heads keep their objects
 * (the chapter list re-renders one row), and a chapter not in the open book
 * changes nothing.
 */
export function applyChapterHead(row: Row): void {
  const chapters = get().chapters;
  const at = chapters.findIndex((c) => c.id === row.id);
  if (at < 0) return;
  const { content, outline: _o, key_details: _k, ...head } = row;
  const next = chapters.slice();
  next[at] = { ...chapters[at], ...head } as ChapterHead;
  if (typeof content === 'string') next[at].words = countWords(content);
  set({ chapters: next });
}

export async function refreshProposals(): Promise<void> {
  const pid = get().currentProjectId;
  if (!pid) return;
  const list = asRows(await api.bookLists.pendingProposals(pid));
  setForProject(pid, { proposals: list });
}

/**
 * Resolves once the browser has painted what was just set (or after 100 ms
 * where no frame comes, as in a hidden window).
 */
function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    const done = () => resolve();
    const timer = setTimeout(done, 100);
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(() => setTimeout(() => (clearTimeout(timer), done()), 0));
    }
  });
}

/**
 * Reloads every record list of one book; with no book, empties them. The
 * chapter heads and volumes come first and are shown at once (the chapter
 * list is what the author waits for); the story bible's lists follow.
 */
export async function refreshProjectData(projectId: string | null): Promise<void> {
  if (!projectId) {
    set({ ...emptyBook });
    return;
  }
  const lists = api.bookLists;
  const [chapters, volumes] = await Promise.all([lists.chapterHeads(projectId), lists.volumes(projectId)]);
  setForProject(projectId, { chapters: asRows(chapters) as ChapterHead[], volumes: asRows(volumes) as Volume[] });
  await afterPaint();
  const [characters, relationships, world, foreshadowings, summaries, proposals] = await Promise.all([
    lists.characters(projectId),
    lists.relationships(projectId),
    lists.world(projectId),
    lists.foreshadowings(projectId),
    lists.summaries(projectId),
    lists.pendingProposals(projectId),
  ]);
  setForProject(projectId, {
    characters: normalizeCharacters(characters),
    relationships: asRows(relationships) as Relationship[],
    world: normalizeWorld(world),
    foreshadowings: asRows(foreshadowings) as Foreshadowing[],
    summaries: normalizeSummaries(summaries),
    proposals: asRows(proposals),
  });
}

/**
 * Keeps the open book's lists in step with the jobs that write into it from
 * elsewhere: when a memory build of the open book ends (done, paused,
 * failed or stopped) its summaries, chapter states and proposals are read
 * again, whichever page the author is on. Returns the unsubscriber.
 */
export function followBookJobs(): () => void {
  return onEvent('task', (t) => {
    if (t?.kind !== 'memory_build' || t.status === 'running') return;
    const pid = get().currentProjectId;
    if (pid && t.projectId === pid) void refreshProjectData(pid).catch(() => undefined);
  });
}

/** Opens a book (or closes the open one with null); a failed load is shown. */
export function openProject(projectId: string | null): void {
  setCurrentProject(projectId).catch((e) => void showAlert(`打开项目失败：${errorMessage(e)}`));
}

/** Opens a book (or closes the open one with null). */
export async function setCurrentProject(projectId: string | null): Promise<void> {
  const style = projectId ? (get().styleByProject[projectId] ?? null) : null;
  set({ currentProjectId: projectId, currentChapterId: null, activeStyleId: style, ...emptyBook });
  if (projectId) await refreshProjectData(projectId);
}

export function setCurrentChapter(chapterId: string | null): void {
  set({ currentChapterId: chapterId });
}

/** A whole chapter with its text, read when the chapter is opened (the store keeps heads only). */
export async function loadChapter(chapterId: string): Promise<Chapter | null> {
  const row = await api.readChapterToOpen(chapterId);
  return row && typeof row === 'object' ? row : null;
}

/** The chosen provider, else the first one, else nothing. */
export function getActiveProvider(s: AppState = get()): Provider | null {
  return s.providers.find((p) => p.id === s.activeProviderId) ?? s.providers[0] ?? null;
}

/** Reads the providers again (after the settings page changed them). */
export async function refreshProviders(): Promise<void> {
  const view = readProvidersView(await api.listProviders());
  set({ providers: view.providers, providerStatus: view.status });
}

/** Chooses the provider requests use; the core stores `active_provider_id`. */
export async function setActiveProvider(providerId: string): Promise<void> {
  await api.setActiveProvider(providerId);
  set({ activeProviderId: providerId });
}

export async function setRecentFullChapters(n: number): Promise<void> {
  set({ recentFullChapters: n });
  await api.saveSetting('recent_full_chapters', String(n));
}

export async function setDeepCheckMode(on: boolean): Promise<void> {
  set({ deepCheckMode: on });
  await api.saveSetting('deep_check_mode', on ? 'true' : 'false');
}

export function setFocusMode(on: boolean): void {
  set({ focusMode: on });
}

/** Sets the active style and remembers it for the open book. */
export async function setActiveStyleId(styleId: string | null): Promise<void> {
  const pid = get().currentProjectId;
  if (!pid) {
    set({ activeStyleId: styleId });
    return;
  }
  const styleByProject = { ...get().styleByProject, [pid]: styleId };
  set({ activeStyleId: styleId, styleByProject });
  await api.saveSetting('style_by_project', JSON.stringify(styleByProject));
}

export function resetAppStore(): void {
  useApp.setState({ ...initialAppState }, true);
}
