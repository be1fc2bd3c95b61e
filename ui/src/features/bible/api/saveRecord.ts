// Saving a story-bible record (character, world entry, foreshadowing) from
// its editor on the revision of the row the editor opened. When the record
// changed elsewhere meanwhile, the fields only this editor changed are put
// on the stored record, the fields only the other side changed stay as
// stored, and for fields both changed the author chooses (shared/
// recordConflict.tsx); nothing is overwritten unseen.
import type { Row } from '../../../shared/normalize';
import { invoke } from '../../../shared/bridge';
import { saveAtRevision, type ConflictPart } from '../../../shared/recordConflict';
import { withBase, type RecordKind } from '../../../shared/revisions';

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
const asText = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : JSON.stringify(v));

/** The editor's changes (against `opened`) put on the stored record. */
export function mergeOnto(fresh: Row, item: Row, opened: Row | null): Row {
  const out: Row = { ...fresh };
  for (const [k, v] of Object.entries(item)) {
    if (!opened || !same(v, opened[k])) out[k] = v;
  }
  return out;
}

export interface BibleSave {
  /** The record's kind (named in errors; the base is the opened row's revision). */
  kind: RecordKind;
  /** The command the record is written with. */
  command: 'upsert_character' | 'upsert_world_setting' | 'upsert_foreshadowing';
  /** The list command the record is read back with (by project). */
  list: 'list_characters' | 'list_world_settings' | 'list_foreshadowings';
  /** Names the record in the dialog's title, e.g. "人物「林川」". */
  name: string;
  item: Row;
  /** The row the editor opened (null for a new record). */
  opened: Row | null;
  /** The fields shown when both sides changed them: key → label. */
  fields: Record<string, string>;
}

/** Saves; "theirs" when the author kept the stored version instead. */
export async function saveBibleRecord(o: BibleSave): Promise<'saved' | 'theirs'> {
  const id = String(o.item.id);
  const r = await saveAtRevision<Row>({
    title: `${o.name}已在别处修改`,
    base: typeof o.opened?.revision === 'number' ? o.opened.revision : undefined,
    send: (base, fresh) =>
      invoke(o.command, withBase({ item: fresh ? mergeOnto(fresh, o.item, o.opened) : o.item }, base), { quiet: true }),
    reread: async () => {
      const rows = await invoke(o.list, { projectId: String(o.item.project_id) }, { quiet: true });
      return (Array.isArray(rows) ? rows : []).find((x) => x.id === id) ?? null;
    },
    revisionOf: (x) => x.revision as number,
    parts: (fresh) =>
      Object.entries(o.fields).map(
        ([k, label]): ConflictPart => ({
          label,
          mine: asText(o.item[k]),
          theirs: asText(fresh[k]),
          seen: o.opened ? asText(o.opened[k]) : undefined,
        }),
      ),
  });
  return r.outcome;
}
