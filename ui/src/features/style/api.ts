// The style screens' commands: built-in presets, stored styles, and the one
// open style draft the core keeps for the workshop.
import { invoke, type InvokeOptions } from '../../shared/bridge';
import type { Row } from '../../shared/records';
import { asList, asRows } from '../../shared/normalize';
import type { StyleDraft } from '../../shared/answers';

const quiet = { quiet: true };

/** Writes a style template (a new one without `id`). */
export const saveStyle = (item: Row, opts: InvokeOptions = quiet) => invoke('upsert_style_template', { item }, opts);

export const deleteStyle = (id: string) => invoke('delete_style_template', { id });

export const getDraft = () => invoke('style_draft_get', {}, quiet);
export const setDraft = (draft: StyleDraft) => invoke('style_draft_set', { draft }, quiet);
export const resetDraft = () => invoke('style_draft_reset', {}, quiet);

export interface StylePreset {
  name: string;
  description: string;
  excerpts: unknown[];
  hard_rules: unknown[];
}

/** The built-in styles as the core lists them; none when it offers none. */
export async function loadPresets(): Promise<StylePreset[]> {
  try {
    return asRows(await invoke('list_style_presets', {}, { quiet: true })).map((p) => ({
      name: String(p.name ?? ''),
      description: String(p.description ?? ''),
      excerpts: asList(p.excerpts),
      hard_rules: asList(p.hard_rules),
    }));
  } catch {
    return [];
  }
}
