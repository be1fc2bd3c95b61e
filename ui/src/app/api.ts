// The application store's and the boot's commands: the lists every screen
// reads (books, styles, sensitive words, the open book's records), the
// providers, the stored settings, and the start-up backup and notices.
import { invoke } from '../shared/bridge';

const quiet = { quiet: true };
const saveFailure = { failure: '保存失败' };

export const listProjects = () => invoke('list_projects', {}, quiet);
export const listStyles = () => invoke('list_style_templates', {}, quiet);
export const listSensitiveWords = () => invoke('list_sensitive_words', {}, quiet);
export const listProviders = () => invoke('list_providers', {}, quiet);
export const startModelClient = () => invoke('model_client_start', {}, quiet);

/** The open book's records, one list each. */
export const bookLists = {
  chapterHeads: (projectId: string) => invoke('list_chapter_heads', { projectId }, quiet),
  volumes: (projectId: string) => invoke('list_volumes', { projectId }, quiet),
  characters: (projectId: string) => invoke('list_characters', { projectId }, quiet),
  relationships: (projectId: string) => invoke('list_relationships', { projectId }, quiet),
  world: (projectId: string) => invoke('list_world_settings', { projectId }, quiet),
  foreshadowings: (projectId: string) => invoke('list_foreshadowings', { projectId }, quiet),
  summaries: (projectId: string) => invoke('list_summaries', { projectId }, quiet),
  pendingProposals: (projectId: string) => invoke('list_proposals', { projectId, status: 'pending' }, quiet),
};

export const readChapterToOpen = (id: string) => invoke('get_chapter', { id }, { failure: '读取章节失败' });
export const setActiveProvider = (providerId: string) => invoke('set_active_provider', { providerId }, saveFailure);

export const readSetting = (key: string) => invoke('kv_get', { key }, quiet);
/** Stores a setting the author chose (a failure is shown as "保存失败：…"). */
export const saveSetting = (key: string, value: string) => invoke('kv_set', { key, value }, saveFailure);

/** Collects the backup the core took as the program started. */
export const collectStartBackup = () => invoke('backup_database', { atStart: true }, quiet);
export const takeStartupNotices = () => invoke('take_startup_notices', {}, quiet);
