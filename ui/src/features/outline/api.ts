// The outline screen's commands: the book's, a volume's and a summary's
// outline text written on the revision the screen showed, each read back by
// id when a write meets a newer stored version; volumes created, renamed,
// removed; a chapter moved between volumes; chapter outlines read in blocks.
import { invoke, type InvokeOptions } from '../../shared/bridge';
import type { MemoryRun } from '../../shared/answers';
import type { Project, Summary, Volume } from '../../shared/records';
import { withBase } from '../../shared/revisions';

const quiet = { quiet: true };

export const saveProject = (project: Project, base: number | undefined) =>
  invoke('update_project', withBase({ project }, base), quiet);

export const readProject = async (id: string): Promise<Project | null> =>
  (await invoke('list_projects', {}, quiet)).find((x) => x.id === id) ?? null;

export const saveVolume = (item: Volume, base: number | undefined, opts: InvokeOptions = quiet) =>
  invoke('update_volume', withBase({ item }, base), opts);

export const readVolume = async (projectId: string, id: string): Promise<Volume | null> =>
  (await invoke('list_volumes', { projectId }, quiet)).find((x) => x.id === id) ?? null;

export const createVolume = (projectId: string, title: string, seqNo: number) =>
  invoke('create_volume', { projectId, title, seqNo });

export const deleteVolume = (id: string) => invoke('delete_volume', { id });

export const saveSummary = (id: string, content: string, base: number | undefined) =>
  invoke('update_summary', withBase({ id, content }, base), quiet);

export const readSummary = async (projectId: string, id: string): Promise<Summary | null> =>
  (await invoke('list_summaries', { projectId }, quiet)).find((x) => x.id === id) ?? null;

/** Puts a chapter into a volume (null: out of every volume). */
export const moveToVolume = (chapterId: string, volumeId: string | null) =>
  invoke('update_chapter', { chapter: { id: chapterId, volume_id: volumeId } });

export const listChapterOutlines = (projectId: string, chapterIds: string[]) =>
  invoke('list_chapter_outlines', { projectId, chapterIds }, quiet);

export const listSummaries = (projectId: string) => invoke('list_summaries', { projectId }, quiet);

/** The book's stored memory build run (the offer to finish a paused one reads it). */
export function memoryRun(projectId: string): Promise<MemoryRun | null> {
  return invoke('memory_build_state', { projectId }, quiet);
}
