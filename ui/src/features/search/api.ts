// The book search's commands and the shapes they answer, and the grouping of
// hits by chapter the drawer shows. Positions are offsets in the chapter
// text as the editor counts them (UTF-16 units).
import { invoke } from '../../shared/bridge';
import type { BibleHit, BookHit, BookSearchResult, ReplaceChapter, ReplaceDone, ReplacePreview, Snippet } from '../../shared/answers';
export type { BibleHit, BookHit, BookSearchResult, ReplaceChapter, ReplaceDone, ReplacePreview, Snippet };

export interface HitGroup {
  chapterId: string;
  seqNo: number;
  title: string;
  volumeTitle: string | null;
  hits: BookHit[];
}

/** Hits in chapter order, one group per chapter (the core answers them by chapter number). */
export function groupHits(hits: BookHit[]): HitGroup[] {
  const groups: HitGroup[] = [];
  for (const h of hits) {
    const last = groups[groups.length - 1];
    if (last && last.chapterId === h.chapterId) last.hits.push(h);
    else groups.push({ chapterId: h.chapterId, seqNo: h.seqNo, title: h.title, volumeTitle: h.volumeTitle, hits: [h] });
  }
  return groups;
}

export const searchBook = (projectId: string, query: string) =>
  invoke('search_book', { projectId, query }, { quiet: true });

export const searchBible = (projectId: string, query: string) =>
  invoke('search_bible', { projectId, query }, { quiet: true });

export const previewReplace = (projectId: string, query: string) =>
  invoke('preview_replace_book', { projectId, query }, { failure: '预览替换失败' });

/** One hit of a replace preview, as the author ticks or unticks it. */
export const hitKey = (chapterId: string, field: string, position: number) => `${chapterId}|${field}|${position}`;

/** The hits left out of a replace: whole chapters, and single hits of the others. */
export interface ReplaceChoice {
  chapters: ReadonlySet<string>;
  hits: ReadonlySet<string>;
}

/** How many hits the replace changes with these left out. */
export function chosenTotal(preview: ReplacePreview, left: ReplaceChoice): number {
  let n = 0;
  for (const c of preview.chapters) {
    if (left.chapters.has(c.chapterId)) continue;
    n += c.count - c.samples.filter((s) => left.hits.has(hitKey(c.chapterId, s.field, s.position))).length;
  }
  return n;
}

export const applyReplace = (projectId: string, query: string, replacement: string, preview: ReplacePreview, left: ReplaceChoice) =>
  invoke(
    'apply_replace_book',
    {
      projectId,
      query,
      replacement,
      chapters: preview.chapters
        .filter((c) => !left.chapters.has(c.chapterId))
        .map((c) => {
          const skip = c.samples
            .filter((s) => left.hits.has(hitKey(c.chapterId, s.field, s.position)))
            .map((s) => ({ field: s.field, position: s.position }));
          return { id: c.chapterId, revision: c.revision, ...(skip.length > 0 ? { skip } : {}) };
        }),
    },
    { failure: '全书替换失败' },
  );

export const undoReplace = (projectId: string) =>
  invoke('undo_replace_book', { projectId }, { failure: '撤销失败' });

/**
 * Brings the index up to date in slices while the drawer is open (the core
 * also does a little per search). Short slices: each holds the database, and
 * the editor's own commands wait behind it.
 */
export async function catchUpIndex(isLive: () => boolean): Promise<void> {
  for (let i = 0; i < 1000 && isLive(); i++) {
    const r = await invoke('refresh_search_index', { budgetMs: 40 }, { quiet: true }).catch(() => null);
    if (!r || r.remaining === 0) return;
  }
}
