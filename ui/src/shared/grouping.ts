// The chapter list's pure logic: grouping chapters by volume, and the
// writes a drag and drop makes.
//
// Chapter numbers (seq_no) run through the whole book; a volume only
// groups. Moving a chapter into another volume keeps its number; reordering
// inside a group renumbers the book 1…n and writes only the chapters whose
// number or volume changed.

export interface ListChapter {
  id: string;
  volume_id: string | null;
  seq_no: number;
  title: string;
}

export interface ListVolume {
  id: string;
  title: string;
  seq_no: number;
}

export interface ChapterGroup<C extends ListChapter = ListChapter> {
  /** The volume id, or null for the unassigned group. */
  volumeId: string | null;
  title: string | null;
  chapters: C[];
  /** Front matter: the unassigned chapters numbered before every volume's. */
  lead?: boolean;
  /** The chapter a drop at the group's end goes before (null: the group's end). */
  endBeforeId?: string | null;
}

const bySeq = <T extends { seq_no: number }>(a: T, b: T) => a.seq_no - b.seq_no;

/**
 * One group per volume, then "未分卷" (headerless when the book has no
 * volume). Unassigned chapters numbered before the first chapter of any
 * volume (a preface, a 楔子) are the book's front matter: they keep their
 * place first, in a headerless group of their own, as in the file they came
 * from and in exports.
 */
export function groupChapters<C extends ListChapter>(chapters: readonly C[], volumes: readonly ListVolume[]): ChapterGroup<C>[] {
  const sorted = [...chapters].sort(bySeq);
  const vols = [...volumes].sort(bySeq);
  const known = new Set(vols.map((v) => v.id));
  const groups: ChapterGroup<C>[] = vols.map((v) => ({
    volumeId: v.id,
    title: v.title,
    chapters: sorted.filter((c) => c.volume_id === v.id),
  }));
  // A chapter whose volume is gone counts as unassigned.
  const isLoose = (c: C) => !c.volume_id || !known.has(c.volume_id);
  const firstPlaced = sorted.findIndex((c) => !isLoose(c));
  const lead = firstPlaced > 0 ? sorted.slice(0, firstPlaced) : [];
  const loose = sorted.filter((c, i) => isLoose(c) && (firstPlaced < 0 || i > firstPlaced));
  if (lead.length > 0) {
    groups.unshift({ volumeId: null, title: null, chapters: lead, lead: true, endBeforeId: sorted[firstPlaced].id });
  }
  if (loose.length > 0 || vols.length === 0) {
    groups.push({ volumeId: null, title: vols.length > 0 ? '未分卷' : null, chapters: loose });
  }
  return groups;
}

export interface DropTarget {
  volumeId: string | null;
  beforeId: string | null;
}

export interface ChapterWrite {
  id: string;
  seq_no: number;
  volume_id: string | null;
}

/** The writes of dropping `draggedId` on `target`; empty when nothing changes. */
export function planDrop(
  chapters: readonly ListChapter[],
  volumes: readonly ListVolume[],
  draggedId: string,
  target: DropTarget,
): ChapterWrite[] {
  const dragged = chapters.find((c) => c.id === draggedId);
  if (!dragged) return [];
  const known = new Set(volumes.map((v) => v.id));
  const groupOf = (c: ListChapter) => (c.volume_id && known.has(c.volume_id) ? c.volume_id : null);
  if (groupOf(dragged) !== target.volumeId) {
    // Into another group: same number, new volume.
    return [{ id: dragged.id, seq_no: dragged.seq_no, volume_id: target.volumeId }];
  }
  const rest = [...chapters].sort(bySeq).filter((c) => c.id !== draggedId);
  let at = target.beforeId ? rest.findIndex((c) => c.id === target.beforeId) : -1;
  if (at < 0) {
    const lastInGroup = rest.map(groupOf).lastIndexOf(target.volumeId);
    if (lastInGroup >= 0) {
      at = lastInGroup + 1;
    } else {
      // Before the first chapter of a group that comes later (unassigned is last).
      const volOrder = new Map([...volumes].sort(bySeq).map((v, i) => [v.id, i]));
      const rank = (g: string | null) => (g === null ? Infinity : (volOrder.get(g) ?? Infinity));
      const mine = rank(target.volumeId);
      at = rest.findIndex((c) => rank(groupOf(c)) > mine);
      if (at < 0) at = rest.length;
    }
  }
  const order = [...rest.slice(0, at), dragged, ...rest.slice(at)];
  const writes: ChapterWrite[] = [];
  order.forEach((c, i) => {
    const volume = c.id === draggedId ? target.volumeId : c.volume_id;
    if (c.seq_no !== i + 1 || volume !== c.volume_id) writes.push({ id: c.id, seq_no: i + 1, volume_id: volume });
  });
  return writes;
}

/** The drop target while hovering a row: before it in the upper half, else before the next row of its group. */
export function rowTarget(volumeId: string | null, rowId: string, nextId: string | null, upperHalf: boolean): DropTarget {
  return { volumeId, beforeId: upperHalf ? rowId : nextId };
}
