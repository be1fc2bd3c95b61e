// One-shot events between the panel, the chapter list and the editor:
// content push (a text written into a chapter outside the editor: a
// generation or a rewrite applied, a rollback), title
// push (a rename), locate request (a phrase to find and select) and
// chapter reload (the fields to show after a conflict was settled). Only an
// editor listening at that moment receives them; nothing is replayed.

type Listener<T> = (payload: T) => void;

function channel<T>() {
  const listeners = new Set<Listener<T>>();
  return {
    emit(payload: T) {
      for (const fn of [...listeners]) fn(payload);
    },
    on(fn: Listener<T>) {
      listeners.add(fn);
      return () => {
        listeners.delete(fn);
      };
    },
  };
}

/** `select`: a range of the new text to select once it is shown (a rewrite's replaced part). */
export const contentPush = channel<{ chapterId: string; text: string; select?: { start: number; end: number } }>();
export const titlePush = channel<{ chapterId: string; title: string }>();
export const locateRequest = channel<{ phrase: string }>();
export const chapterReload = channel<{ chapterId: string; row: Record<string, unknown> }>();

// A range of a chapter's text to select and scroll to (a search hit opened).
// The chapter may not be open yet: the request is kept until the editor of
// that chapter has its text, and taken by the first one that does.
export interface RangeRequest {
  chapterId: string;
  start: number;
  end: number;
}

export const rangeRequest = channel<RangeRequest>();
let pendingRange: RangeRequest | null = null;

export function requestRange(r: RangeRequest): void {
  pendingRange = r;
  rangeRequest.emit(r);
}

/** The kept request for this chapter, if any; it is given out once. */
export function takeRange(chapterId: string): RangeRequest | null {
  if (pendingRange?.chapterId !== chapterId) return null;
  const r = pendingRange;
  pendingRange = null;
  return r;
}
