// The character screen's commands: characters and relationships removed or
// written, and the relationship graph's kept node positions.
import { invoke } from '../../../shared/bridge';
import type { Row } from '../../../shared/records';

const quiet = { quiet: true };

export const deleteCharacter = (id: string) => invoke('delete_character', { id });
export const saveRelationship = (item: Row) => invoke('upsert_relationship', { item });
export const deleteRelationship = (id: string) => invoke('delete_relationship', { id });

export const listGraphPositions = (projectId: string) => invoke('list_graph_positions', { projectId }, quiet);

/** Keeps a dragged node's place; a failed write only loses that place. */
export const saveGraphPosition = (projectId: string, nodeId: string, x: number, y: number) =>
  invoke('save_graph_position', { projectId, nodeId, x, y }, quiet).catch(() => undefined);

export const clearGraphPositions = (projectId: string) =>
  invoke('clear_graph_positions', { projectId }, quiet).catch(() => undefined);
