// The world and foreshadowing screens' commands (writes of an edited entry
// go through the bible's saveRecord, which checks the revision).
import { invoke } from '../../../shared/bridge';
import type { Row } from '../../../shared/records';

export const deleteWorldSetting = (id: string) => invoke('delete_world_setting', { id });
export const saveWorldSetting = (item: Row) => invoke('upsert_world_setting', { item });
export const deleteForeshadowing = (id: string) => invoke('delete_foreshadowing', { id });
