// The world and foreshadowing screens' commands (writes of an edited entry
// go through the bible's saveRecord, which checks the revision). Deleting a
// world entry lifts its children one level in the core.
import { invoke } from '../../../shared/bridge';

export const deleteWorldSetting = (id: string) => invoke('delete_world_setting', { id });
export const deleteForeshadowing = (id: string) => invoke('delete_foreshadowing', { id });
