// Workbench view flags other parts consult (the Escape shortcut checks
// whether the find bar is open), and the generated result the author set
// aside in the editor (it stays in the panel).
import { create } from 'zustand';

export const workbenchUi = create<{ findOpen: boolean; dismissedGeneration: string | null }>(() => ({
  findOpen: false,
  dismissedGeneration: null,
}));
