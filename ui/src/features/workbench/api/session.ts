// What the workbench keeps between runs in the core's settings (the last
// place, the room's look), the pipeline's view of the open book, and a
// warm-up read of the likely book's chapter list.
import { invoke } from '../../../shared/bridge';

const quiet = { quiet: true };

/** Stores a setting; a failed write only loses that setting. */
export const keepSetting = (key: 'last_session' | 'room_prefs', value: string) =>
  invoke('kv_set', { key, value }, quiet).catch(() => undefined);

export const pipelineState = (projectId: string | null) => invoke('pipeline_state', projectId ? { projectId } : {}, quiet);

export const warmChapterHeads = (projectId: string) =>
  invoke('list_chapter_heads', { projectId }, quiet).catch(() => undefined);
