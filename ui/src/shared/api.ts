// The calls of the stores kept in shared/: the list of books, the open
// book's chapter heads, volumes and world entries, the styles, the
// sensitive words, the providers and the stored settings.
import { invoke } from './bridge';

const quiet = { quiet: true };
const saveFailure = { failure: '保存失败' };

export const listProjects = () => invoke('list_projects', {}, quiet);
export const listStyles = () => invoke('list_style_templates', {}, quiet);
export const listSensitiveWords = () => invoke('list_sensitive_words', {}, quiet);
export const listProviders = () => invoke('list_providers', {}, quiet);

/** The open book's lists that several screens read. */
export const bookLists = {
  chapterHeads: (projectId: string) => invoke('list_chapter_heads', { projectId }, quiet),
  volumes: (projectId: string) => invoke('list_volumes', { projectId }, quiet),
  world: (projectId: string) => invoke('list_world_settings', { projectId }, quiet),
};

export const readChapterToOpen = (id: string) => invoke('get_chapter', { id }, { failure: '读取章节失败' });
export const setActiveProvider = (providerId: string) => invoke('set_active_provider', { providerId }, saveFailure);

export const readSetting = (key: string) => invoke('kv_get', { key }, quiet);
/** Stores a setting the author chose (a failure is shown as "保存失败：…"). */
export const saveSetting = (key: string, value: string) => invoke('kv_set', { key, value }, saveFailure);
