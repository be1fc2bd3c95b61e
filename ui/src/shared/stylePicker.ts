// Whether the style picker ("给这本书选一个写作风格") is asked for: the home
// page asks for it after creating a book; the style screens draw it.
import { create } from 'zustand';

export const usePicker = create<{ open: boolean }>(() => ({ open: false }));

/** Opens the picker for the book that is open now. */
export function openStylePicker(): void {
  usePicker.setState({ open: true });
}
