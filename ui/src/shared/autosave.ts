// Autosave of chapter fields (title, outline, key details, text).
//
// A change merges the field into the chapter's pending patch and restarts a
// 600 ms timer; the timer, a flush point or an explicit flush writes the
// patch with `update_chapter`. Invariants:
// - Patches are kept per chapter, so an edit is always written to the
//   chapter it was typed in, however quickly the author switches.
// - One write in flight per chapter: a newer patch waits for the older
//   write to finish, so an older text can never land after a newer one.
// - A failed write is not lost: its patch is merged back under the edits
//   made since (newer values win), the chapter stays unsaved, and the write
//   is retried on the next change, on a flush and after a short delay. The
//   author gets one toast "自动保存失败：<message>" per run of failures.
// - A content push (a generated text applied, a rollback) drops `content`
//   from the pending patch; deleting a chapter discards its patch.
// - A write the core refuses as stale (the chapter changed elsewhere since
//   the editor read it) is neither retried nor dropped: the patch stays
//   pending, the chapter is held (nothing of it is written) and onConflict
//   asks the author to choose; `release` ends the hold once they have.
import { errorMessage } from './bridge';

export type ChapterField = 'title' | 'outline' | 'key_details' | 'content';
export type Patch = Partial<Record<ChapterField, string>>;

export interface AutosaveDeps {
  /** Writes the patch; resolves with the core's answer (handed to onSaved). */
  write: (chapterId: string, patch: Patch) => Promise<unknown>;
  onSaved: (chapterId: string, answer: unknown) => void;
  onFailure: (message: string) => void;
  /** Whether a failure is the refusal of a stale write. */
  isConflict?: (e: unknown) => boolean;
  onConflict?: (chapterId: string) => void;
  /** Called whenever the unsaved state of some chapter may have changed. */
  onChange: () => void;
  delayMs?: number;
  retryMs?: number;
}

export interface Autosave {
  change(chapterId: string, field: ChapterField, value: string): void;
  /** Starts writing every pending patch now. */
  flush(): void;
  /** Writes the chapter's (or every) patch and waits; true when nothing is left unsaved. */
  flushAndWait(chapterId?: string): Promise<boolean>;
  dropField(chapterId: string, field: ChapterField): void;
  discard(chapterId: string): void;
  pendingPatch(chapterId: string): Patch | undefined;
  /**
   * Everything not yet stored: the patch of a write still in flight with the
   * pending edits over it. What an editor opened meanwhile must show, since
   * the core may still answer a read with the text from before that write.
   */
  unsavedPatch(chapterId: string): Patch | undefined;
  /** The chapters with a pending patch. */
  pendingIds(): string[];
  isUnsaved(chapterId: string): boolean;
  isDirty(): boolean;
  lastSavedAt(chapterId: string): number | null;
  /** Whether the chapter waits for the author's choice after a stale write. */
  isHeld(chapterId: string): boolean;
  /** Ends the hold and writes what is pending (if anything). */
  release(chapterId: string): void;
}

export function createAutosave(deps: AutosaveDeps): Autosave {
  const delay = deps.delayMs ?? 600;
  const retry = deps.retryMs ?? 3000;
  const pending = new Map<string, Patch>();
  const inflight = new Map<string, Promise<void>>();
  /** The patch each in-flight write carries. */
  const sending = new Map<string, Patch>();
  const savedAt = new Map<string, number>();
  const held = new Set<string>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let failing = false;

  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      flush();
    }, delay);
  };

  const scheduleRetry = () => {
    if (retryTimer) return;
    retryTimer = setTimeout(() => {
      retryTimer = null;
      flush();
    }, retry);
  };

  // Sends the chapter's patch unless a write of it is in flight (that write
  // sends what is pending when it ends). Resolves once nothing is in flight.
  function writeChapter(id: string): Promise<void> {
    const running = inflight.get(id);
    if (running) return running;
    if (held.has(id)) return Promise.resolve();
    const patch = pending.get(id);
    if (!patch || Object.keys(patch).length === 0) {
      pending.delete(id);
      return Promise.resolve();
    }
    pending.delete(id);
    sending.set(id, patch);
    let p: Promise<unknown>;
    try {
      p = deps.write(id, patch);
    } catch (e) {
      p = Promise.reject(e);
    }
    const done = p.then(
      (answer) => {
        sending.delete(id);
        savedAt.set(id, Date.now());
        failing = false;
        deps.onSaved(id, answer);
      },
      (e) => {
        sending.delete(id);
        // Newer edits win over the failed patch's values.
        pending.set(id, { ...patch, ...(pending.get(id) ?? {}) });
        if (deps.isConflict?.(e)) {
          held.add(id);
          deps.onConflict?.(id);
          return;
        }
        if (!failing) {
          failing = true;
          deps.onFailure(errorMessage(e));
        }
        scheduleRetry();
      },
    );
    const whole = done.then(() => {
      inflight.delete(id);
      deps.onChange();
      // Edits made while this write was out go next (unless it just failed:
      // the retry timer, a change or a flush sends them).
      if (pending.has(id) && !failing && !held.has(id)) return writeChapter(id);
    });
    inflight.set(id, whole);
    deps.onChange();
    return whole;
  }

  function flush(): void {
    if (timer) {
      clearTimeout(timer);
      timer = null;
    }
    for (const id of [...pending.keys()]) void writeChapter(id);
  }

  return {
    change(id, field, value) {
      pending.set(id, { ...(pending.get(id) ?? {}), [field]: value });
      deps.onChange();
      schedule();
    },
    flush,
    async flushAndWait(id) {
      if (timer) {
        clearTimeout(timer);
        timer = null;
      }
      const ids = id ? [id] : [...new Set([...pending.keys(), ...inflight.keys()])];
      // A write that was in flight may leave newer edits behind: go round
      // until the chapter is settled or a write failed.
      for (let round = 0; round < 3; round++) {
        await Promise.all(ids.map((x) => (inflight.get(x) ?? Promise.resolve()).then(() => writeChapter(x))));
        if (!ids.some((x) => pending.has(x) || inflight.has(x)) || failing || ids.some((x) => held.has(x))) break;
      }
      if (pending.size > 0 && !id) flush();
      return !ids.some((x) => pending.has(x) || inflight.has(x));
    },
    dropField(id, field) {
      const p = pending.get(id);
      if (!p) return;
      delete p[field];
      if (Object.keys(p).length === 0) pending.delete(id);
      deps.onChange();
    },
    discard(id) {
      pending.delete(id);
      sending.delete(id);
      held.delete(id);
      deps.onChange();
    },
    pendingPatch: (id) => pending.get(id),
    unsavedPatch(id) {
      const out = sending.get(id);
      const next = pending.get(id);
      if (!out && !next) return undefined;
      return { ...(out ?? {}), ...(next ?? {}) };
    },
    pendingIds: () => [...pending.keys()],
    isUnsaved: (id) => pending.has(id) || inflight.has(id),
    isDirty: () => pending.size > 0 || inflight.size > 0,
    lastSavedAt: (id) => savedAt.get(id) ?? null,
    isHeld: (id) => held.has(id),
    release(id) {
      held.delete(id);
      deps.onChange();
      void writeChapter(id);
    },
  };
}
