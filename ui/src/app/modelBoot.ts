// The model part of the boot. The core keeps the catalogue and the provider
// records; at start the page asks it to lay the stored catalogue over the
// built-in tables and refresh it when it is older than 168 hours (failures
// are ignored: the core records the attempt and boot goes on), then to run
// the provider fix-ups (model renames and context windows). The providers are
// read back afterwards, since the fix-ups may have changed them.
import { BridgeError, invoke } from '../shared/bridge';
import { asList } from './normalize';
import type { Provider } from './types';

/** A command the running core does not offer (an older core): treated as a no-op. */
function isMissingCommand(e: unknown): boolean {
  return e instanceof BridgeError && e.status === 404;
}

async function optional(command: string, args: object = {}): Promise<unknown> {
  try {
    return await invoke(command, args, { quiet: true });
  } catch (e) {
    if (isMissingCommand(e)) return undefined;
    throw e;
  }
}

export async function runModelBootSteps(): Promise<void> {
  try {
    await invoke('refresh_catalog', {}, { quiet: true });
  } catch {
    // The catalogue refresh never stops the boot.
  }
  await optional('fix_providers');
}

/** The provider records as the core keeps them. */
export async function loadProviders(): Promise<Provider[]> {
  const listed = await optional('list_providers');
  if (listed !== undefined) return asList(listed) as Provider[];
  const stored = await invoke<string | null>('kv_get', { key: 'providers' }, { quiet: true });
  return asList(stored) as Provider[];
}
