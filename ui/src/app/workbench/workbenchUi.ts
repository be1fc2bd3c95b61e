// Workbench view flags other parts consult (the Escape shortcut checks
// whether the find bar is open).
import { create } from 'zustand';

export const workbenchUi = create<{ findOpen: boolean }>(() => ({ findOpen: false }));
