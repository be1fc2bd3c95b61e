// The list of books and the open book: its chapter heads, volumes and world
// entries, which several screens read, and which chapter is open. The lists
// a single feature reads (the story bible's people, the summaries, the
// proposal queue) live in that feature's store and are loaded here through
// `registerBookList`, so that opening or reloading a book reads them all
// without this store knowing the features.
//
// The chapters are heads only (`list_chapter_heads`): a chapter's text is
// loaded when it is opened. Results of a load are applied only while the
// book they were loaded for is still the open one, so switching books
// quickly never shows one book's records under another.
import { create } from 'zustand';
import * as api from './api';
import { errorMessage } from './bridge';
import { countWords } from './countWords';
import { showAlert } from './dialogs';
import { onEvent } from './events';
import { asRows, normalizeWorld, type Row } from './normalize';
import type { Chapter, ChapterHead, Project, Volume, WorldSetting } from './records';

export interface BookState {
  projects: Project[];
  currentProjectId: string | null;
  chapters: ChapterHead[];
  currentChapterId: string | null;
  volumes: Volume[];
  world: WorldSetting[];
}

const initialBookState: BookState = {
  projects: [],
  currentProjectId: null,
  chapters: [],
  currentChapterId: null,
  volumes: [],
  world: [],
};

const emptyBook = { chapters: [], volumes: [], world: [] } satisfies Partial<BookState>;

export const useBook = create<BookState>(() => ({ ...initialBookState }));

const get = () => useBook.getState();
const set = (patch: Partial<BookState>) => useBook.setState(patch);

/** A list of the open book kept by a feature's store. */
export interface BookList {
  /** Reads the list of `projectId`; applies it only while that book is open. */
  load(projectId: string): Promise<void>;
  /** Empties the list (no book open, or another one opening). */
  clear(): void;
}

const featureLists = new Set<BookList>();

/** Adds a feature's list to every load of the open book. */
export function registerBookList(list: BookList): void {
  featureLists.add(list);
}

/** The open book's id, read at the moment of asking. */
export function openBookId(): string | null {
  return get().currentProjectId;
}

/** Whether `projectId` is still the open book (a late answer for another is dropped). */
export function isOpenBook(projectId: string): boolean {
  return get().currentProjectId === projectId;
}

/** Applies `patch` only while `projectId` is still the open book. */
function setForProject(projectId: string, patch: Partial<BookState>): void {
  if (isOpenBook(projectId)) set(patch);
}

function clearAll(): void {
  set({ ...emptyBook });
  for (const l of featureLists) l.clear();
}

export async function refreshProjects(): Promise<void> {
  set({ projects: asRows(await api.listProjects()) as Project[] });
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
 * list is what the author waits for); the world entries and the features'
 * lists follow.
 */
export async function refreshProjectData(projectId: string | null): Promise<void> {
  if (!projectId) {
    clearAll();
    return;
  }
  const lists = api.bookLists;
  const [chapters, volumes] = await Promise.all([lists.chapterHeads(projectId), lists.volumes(projectId)]);
  setForProject(projectId, { chapters: asRows(chapters) as ChapterHead[], volumes: asRows(volumes) as Volume[] });
  await afterPaint();
  const [world] = await Promise.all([lists.world(projectId), ...[...featureLists].map((l) => l.load(projectId))]);
  setForProject(projectId, { world: normalizeWorld(world) });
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
  set({ currentProjectId: projectId, currentChapterId: null, ...emptyBook });
  for (const l of featureLists) l.clear();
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

export function resetBookStore(): void {
  useBook.setState({ ...initialBookState }, true);
  for (const l of featureLists) l.clear();
}
