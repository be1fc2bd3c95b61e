// The update commands: the running version, the check, the download (a
// background job) and the restart into the new version.
import { invoke } from '../../shared/bridge';

const quiet = { quiet: true };

export const appInfo = () => invoke('app_info', {}, quiet);
export const checkUpdate = () => invoke('check_update', {}, quiet);
export const startDownload = () => invoke('start_update_download', {}, quiet);
export const restartApp = () => invoke('restart_app', {}, quiet);
