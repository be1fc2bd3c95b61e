// What the core kept to tell the author from its start (an earlier
// database that could not be read and was set aside, say): taken once after
// boot and shown one after the other in the alert dialog. The core hands
// each notice out only once.
import * as api from './api';
import { showAlert } from '../shared/dialogs';

export async function showStartupNotices(): Promise<void> {
  const notices = await api.takeStartupNotices().catch(() => []);
  if (!Array.isArray(notices)) return;
  for (const n of notices) {
    if (typeof n === 'string' && n !== '') await showAlert(n);
  }
}
