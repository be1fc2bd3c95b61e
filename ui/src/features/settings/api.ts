// The settings screen's commands: model services (presets, records, keys,
// model lists, the connection test), the key page link and the backup.
import { invoke } from '../../shared/bridge';
import type { Provider } from '../../shared/records';

const quiet = { quiet: true };

export const listPresets = () => invoke('list_provider_presets', {}, quiet);
export const addProvider = (presetLabel: string) => invoke('add_provider', { presetLabel }, { failure: '添加失败' });
export const removeProvider = (providerId: string) => invoke('remove_provider', { providerId });
export const updateProvider = (id: string, patch: Partial<Provider>) =>
  invoke('update_provider', { patch: { ...patch, id } }, quiet);

export const saveKey = (providerId: string, key: string) => invoke('save_provider_key', { providerId, key }, quiet);
export const deleteKey = (providerId: string) => invoke('delete_provider_key', { providerId });

/** The model list kept from the last fetch (nothing is fetched). */
export const cachedModels = (providerId: string) => invoke('get_provider_models', { providerId }, quiet);
export const refreshModels = (providerId: string) => invoke('refresh_provider_models', { providerId }, quiet);
export const chooseModel = (providerId: string, model: string) => invoke('choose_chat_model', { providerId, model });
export const applyTypedModel = (providerId: string) => invoke('apply_typed_chat_model', { providerId }, quiet);
export const setContextWindow = (providerId: string, value: string) =>
  invoke('set_context_window', { providerId, value }, quiet);
export const testConnection = (providerId: string) => invoke('test_provider_connection', { providerId }, quiet);

export const openUrl = (url: string) => invoke('open_url', { url }, quiet);

/** Copies the database now; answers the copy's path. */
export const backupNow = () => invoke('backup_database', {}, quiet);
export const lastBackupAt = () => invoke('kv_get', { key: 'last_backup_at' }, quiet);
export const noteBackupAt = (when: string) =>
  invoke('kv_set', { key: 'last_backup_at', value: when }, quiet).catch(() => undefined);
