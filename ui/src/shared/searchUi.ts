// Whether the book search drawer is open, and which tab it shows.
import { create } from 'zustand';

export type SearchTab = 'book' | 'bible';

export const searchUi = create<{ open: boolean; tab: SearchTab }>(() => ({ open: false, tab: 'book' }));

export function openSearch(tab: SearchTab = 'book'): void {
  searchUi.setState({ open: true, tab });
}

export function closeSearch(): void {
  searchUi.setState({ open: false });
}
