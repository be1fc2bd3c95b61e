// The model part of the boot. The core keeps the catalogue and the provider
// records: `model_client_start` lays the stored catalogue over the built-in
// tables, refreshes it when it is older than 168 hours (a failed download is
// ignored there and the attempt recorded), runs the provider fix-ups (model
// renames, context windows) and answers the providers as they now stand.
// A failing fix-up fails the boot. A core without the command (404) leaves
// the providers as stored.
import { BridgeError } from '../shared/bridge';
import * as api from './api';
import { asList, asObject } from './normalize';
import type { Provider } from './types';

export interface ProvidersView {
  providers: Provider[];
  /** Per provider id: whether a key is saved, its masked form, a plain-http warning. */
  status: Record<string, { keySaved?: boolean; keyMasked?: string | null; insecureBaseUrl?: boolean }>;
}

export function readProvidersView(v: unknown): ProvidersView {
  const o = asObject(v);
  return { providers: asList(o.providers) as Provider[], status: asObject(o.status) as ProvidersView['status'] };
}

export async function startModelClient(): Promise<ProvidersView> {
  try {
    return readProvidersView(await api.startModelClient());
  } catch (e) {
    if (!(e instanceof BridgeError && e.status === 404)) throw e;
    const stored = await api.readSetting('providers');
    return { providers: asList(stored) as Provider[], status: {} };
  }
}
