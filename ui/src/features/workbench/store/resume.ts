// The session that comes back after a restart or a reload: the open book,
// its chapter, and the cursor and scroll position in that chapter's text,
// remembered in the settings store (`last_session`). The boot reopens the
// book and the chapter; the editor puts the cursor and the scroll position
// back once, when that chapter's text is first shown.
import { keepSetting, warmChapterHeads } from '../api/session';
import { registerFlush } from '../../../shared/flush';
import { flushRoomPrefs } from './roomPrefs';
import { setCurrentChapter, setCurrentProject, useBook } from '../../../shared/book';

export interface LastSession {
  projectId: string | null;
  chapterId: string | null;
  cursor: number;
  scrollTop: number;
}

export function parseSession(text: string | null): LastSession | null {
  try {
    const v = text ? JSON.parse(text) : null;
    if (!v || typeof v !== 'object' || typeof v.projectId !== 'string') return null;
    const num = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) && x >= 0 ? Math.floor(x) : 0);
    return {
      projectId: v.projectId,
      chapterId: typeof v.chapterId === 'string' ? v.chapterId : null,
      cursor: num(v.cursor),
      scrollTop: num(v.scrollTop),
    };
  } catch {
    return null;
  }
}

let current: LastSession = { projectId: null, chapterId: null, cursor: 0, scrollTop: 0 };
let pendingPlace: LastSession | null = null;
let tracking = false;
let timer: ReturnType<typeof setTimeout> | null = null;

function writeNow(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  void keepSetting('last_session', JSON.stringify(current));
}

function note(patch: Partial<LastSession>): void {
  if (!tracking) return;
  const next = { ...current, ...patch };
  if (JSON.stringify(next) === JSON.stringify(current)) return;
  current = next;
  if (timer) clearTimeout(timer);
  timer = setTimeout(writeNow, 500);
}

/** The editor reports where the author is in the chapter shown. */
export function notePlace(chapterId: string, cursor: number, scrollTop: number): void {
  if (current.chapterId === chapterId) note({ cursor, scrollTop: Math.round(scrollTop) });
}

/** The place to restore in this chapter, handed out once. */
export function takeResumePlace(chapterId: string): { cursor: number; scrollTop: number } | null {
  const p = pendingPlace;
  if (!p || p.chapterId !== chapterId) return null;
  pendingPlace = null;
  return { cursor: p.cursor, scrollTop: p.scrollTop };
}

export function flushSession(): void {
  if (timer) writeNow();
}

/**
 * With no book reopened, the core counts the chapters of the book most
 * likely opened next (the last one changed) while the author looks at the
 * home page: its first count after a start reads every chapter's text, and
 * the open that follows then finds the counts kept.
 */
function warmLikelyBook(): void {
  const projects = useBook.getState().projects;
  if (projects.length === 0) return;
  const likely = projects.reduce((a, b) => ((b.updated_at ?? 0) > (a.updated_at ?? 0) ? b : a));
  void warmChapterHeads(likely.id);
}

/**
 * Reopens the remembered book and chapter (when they still exist), then
 * follows the author's moves between books and chapters.
 */
export async function resumeSession(saved: LastSession | null): Promise<void> {
  try {
    const s = useBook.getState();
    if (saved?.projectId && !s.currentProjectId && s.projects.some((p) => p.id === saved.projectId)) {
      await setCurrentProject(saved.projectId);
      const st = useBook.getState();
      if (st.currentProjectId === saved.projectId && saved.chapterId && st.chapters.some((c) => c.id === saved.chapterId)) {
        pendingPlace = saved;
        setCurrentChapter(saved.chapterId);
      }
    }
  } catch {
    // A book that no longer opens is simply not reopened.
  }
  const now = useBook.getState();
  if (!now.currentProjectId) warmLikelyBook();
  current = {
    projectId: now.currentProjectId,
    chapterId: now.currentChapterId,
    cursor: pendingPlace?.cursor ?? 0,
    scrollTop: pendingPlace?.scrollTop ?? 0,
  };
  if (tracking) return;
  tracking = true;
  registerFlush(() => {
    flushSession();
    flushRoomPrefs();
  });
  useBook.subscribe((st, prev) => {
    if (st.currentProjectId === prev.currentProjectId && st.currentChapterId === prev.currentChapterId) return;
    const sameChapter = st.currentChapterId === current.chapterId;
    note({
      projectId: st.currentProjectId,
      chapterId: st.currentChapterId,
      cursor: sameChapter ? current.cursor : 0,
      scrollTop: sameChapter ? current.scrollTop : 0,
    });
  });
}
