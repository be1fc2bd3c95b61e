// The boot's own commands: the model client's start, the start-up backup
// and notices.
import { invoke } from '../shared/bridge';

const quiet = { quiet: true };

export const startModelClient = () => invoke('model_client_start', {}, quiet);

/** Collects the backup the core took as the program started. */
export const collectStartBackup = () => invoke('backup_database', { atStart: true }, quiet);
export const takeStartupNotices = () => invoke('take_startup_notices', {}, quiet);
