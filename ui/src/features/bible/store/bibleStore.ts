// The open book's characters, relationships and foreshadowing threads, read
// with the rest of the book (see shared/book.ts) and after each save here.
import { create } from 'zustand';
import * as api from '../api/lists';
import { isOpenBook, type BookList } from '../../../shared/book';
import { asRows, normalizeCharacters } from '../../../shared/normalize';
import type { Character, Foreshadowing, Relationship } from '../../../shared/records';

export interface BibleState {
  characters: Character[];
  relationships: Relationship[];
  foreshadowings: Foreshadowing[];
}

const empty: BibleState = { characters: [], relationships: [], foreshadowings: [] };

export const useBible = create<BibleState>(() => ({ ...empty }));

export const bibleLists: BookList = {
  async load(projectId) {
    const [characters, relationships, foreshadowings] = await Promise.all([
      api.listCharacters(projectId),
      api.listRelationships(projectId),
      api.listForeshadowings(projectId),
    ]);
    if (!isOpenBook(projectId)) return;
    useBible.setState({
      characters: normalizeCharacters(characters),
      relationships: asRows(relationships) as Relationship[],
      foreshadowings: asRows(foreshadowings) as Foreshadowing[],
    });
  },
  clear() {
    useBible.setState({ ...empty });
  },
};
