// Workbench view flags other parts consult (the Escape shortcut checks
// whether the find bar is open; the shell hides its sidebar in focus mode),
// the generated result the author set aside in the editor (it stays in
// the panel) and the one being reviewed sentence by sentence in the text.
import { create } from 'zustand';

export const workbenchUi = create<{
  findOpen: boolean;
  dismissedGeneration: string | null;
  reviewingGeneration: string | null;
  focusMode: boolean;
}>(() => ({
  findOpen: false,
  dismissedGeneration: null,
  reviewingGeneration: null,
  focusMode: false,
}));

/** Focus mode: the writing room without the sidebar and its side columns. */
export function setFocusMode(on: boolean): void {
  workbenchUi.setState({ focusMode: on });
}
