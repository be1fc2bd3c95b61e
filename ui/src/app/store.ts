// The application's own state: whether the boot has ended and how. The
// records the screens read live in the stores of shared/ (the books, the
// providers, the styles, the sensitive words) and of each feature.
import { create } from 'zustand';

export interface AppState {
  booted: boolean;
  bootError: string | null;
}

export const initialAppState: AppState = { booted: false, bootError: null };

export const useApp = create<AppState>(() => ({ ...initialAppState }));

export function resetAppStore(): void {
  useApp.setState({ ...initialAppState }, true);
}
