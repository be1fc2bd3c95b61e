// Update state, one for the page: the newer version found by the last check,
// whether a check runs, when the update service was last reached, and the
// running version as the core reports it. Memory only: it starts empty at
// every start.
import { create } from 'zustand';

export interface AvailableUpdate {
  version: string;
  currentVersion: string;
  notes: string;
}

export interface UpdateState {
  available: AvailableUpdate | null;
  checking: boolean;
  lastCheckedAt: number | null;
  currentVersion: string;
  installing: boolean;
  /** Set once the new version is installed and the core restarts. */
  restarting: boolean;
}

export const initialUpdateState: UpdateState = {
  available: null,
  checking: false,
  lastCheckedAt: null,
  currentVersion: '',
  installing: false,
  restarting: false,
};

export const useUpdate = create<UpdateState>(() => ({ ...initialUpdateState }));
