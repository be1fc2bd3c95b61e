// The author's model services as the screens see them: the providers with
// their key status from the core, the chosen one, and the two generation
// settings the settings page changes (recent full chapters, deep check).
// Read at boot; the settings page reads them again after a change.
import { create } from 'zustand';
import * as api from './api';
import { asList, asObject } from './normalize';
import type { Provider } from './records';

export interface ProvidersView {
  providers: Provider[];
  /** Per provider id: whether a key is saved, its masked form, a plain-http warning. */
  status: Record<string, { keySaved?: boolean; keyMasked?: string | null; insecureBaseUrl?: boolean }>;
}

export function readProvidersView(v: unknown): ProvidersView {
  const o = asObject(v);
  return { providers: asList(o.providers) as Provider[], status: asObject(o.status) as ProvidersView['status'] };
}

export interface ModelsState {
  providers: Provider[];
  /** Per provider: key saved, masked key, plain-http warning (from the core). */
  providerStatus: ProvidersView['status'];
  activeProviderId: string | null;
  recentFullChapters: number;
  deepCheckMode: boolean;
}

const initialModelsState: ModelsState = {
  providers: [],
  providerStatus: {},
  activeProviderId: null,
  recentFullChapters: 2,
  deepCheckMode: false,
};

export const useModels = create<ModelsState>(() => ({ ...initialModelsState }));

const set = (patch: Partial<ModelsState>) => useModels.setState(patch);

/** The chosen provider, else the first one, else nothing. */
export function getActiveProvider(s: ModelsState = useModels.getState()): Provider | null {
  return s.providers.find((p) => p.id === s.activeProviderId) ?? s.providers[0] ?? null;
}

/** Reads the providers again (after the settings page changed them). */
export async function refreshProviders(): Promise<void> {
  const view = readProvidersView(await api.listProviders());
  set({ providers: view.providers, providerStatus: view.status });
}

/** Chooses the provider requests use; the core stores `active_provider_id`. */
export async function setActiveProvider(providerId: string): Promise<void> {
  await api.setActiveProvider(providerId);
  set({ activeProviderId: providerId });
}

export async function setRecentFullChapters(n: number): Promise<void> {
  set({ recentFullChapters: n });
  await api.saveSetting('recent_full_chapters', String(n));
}

export function resetModelsStore(): void {
  useModels.setState({ ...initialModelsState }, true);
}
