// The story bible's lists of the open book.
import { invoke } from '../../../shared/bridge';

const quiet = { quiet: true };

export const listCharacters = (projectId: string) => invoke('list_characters', { projectId }, quiet);
export const listRelationships = (projectId: string) => invoke('list_relationships', { projectId }, quiet);
export const listForeshadowings = (projectId: string) => invoke('list_foreshadowings', { projectId }, quiet);
