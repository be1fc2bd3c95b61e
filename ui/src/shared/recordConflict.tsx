// Saving a story record (book and volume outlines, summaries, characters,
// world entries, foreshadowings) on the revision its view read, and the
// author's choice when the core refuses the save as stale: both versions of
// each part changed on both sides are shown; "保留此页的版本" writes this
// page's version on the newer revision, "采用已保存的版本" leaves the stored
// one. A part the other side did not change (its stored text is still the
// one this view showed) is no conflict and is written without asking.
import { create } from 'zustand';
import { countWords } from './countWords';
import { Modal } from './Modal';
import { isStaleWrite } from './revisions';

export interface ConflictPart {
  label: string;
  mine: string;
  theirs: string;
  /** The stored text this view last showed, when known. */
  seen?: string;
}

type Choice = 'mine' | 'theirs';

interface ConflictState {
  open: { title: string; parts: ConflictPart[]; answer: (c: Choice) => void } | null;
}

const useConflict = create<ConflictState>(() => ({ open: null }));

export function showTextConflict(title: string, parts: ConflictPart[]): Promise<Choice> {
  return new Promise((resolve) => {
    useConflict.setState({ open: { title, parts, answer: resolve } });
  });
}

/** The parts both sides changed, differently. */
export function changedOnBothSides(parts: ConflictPart[]): ConflictPart[] {
  return parts.filter((p) => p.mine !== p.theirs && (p.seen === undefined || (p.seen !== p.theirs && p.seen !== p.mine)));
}

export interface SaveAtRevision<R> {
  /** The dialog's title, e.g. "全书大纲已在别处修改". */
  title: string;
  base: number | undefined;
  /** Sends the write on `base`; `fresh` is the stored record once re-read. */
  send: (base: number | undefined, fresh: R | null) => Promise<unknown>;
  reread: () => Promise<R | null>;
  revisionOf: (r: R) => number | undefined;
  parts: (fresh: R) => ConflictPart[];
}

/**
 * Saves, asking the author on a stale refusal. Resolves with "saved" and
 * the revision now stored (when known), or "theirs" with the stored record's
 * revision when the author kept the other version. Other failures throw.
 */
export async function saveAtRevision<R>(o: SaveAtRevision<R>): Promise<{ outcome: 'saved' | 'theirs'; revision?: number; fresh?: R }> {
  let base = o.base;
  let fresh: R | null = null;
  for (;;) {
    try {
      await o.send(base, fresh);
      return { outcome: 'saved', revision: base === undefined ? undefined : base + 1, fresh: fresh ?? undefined };
    } catch (e) {
      if (!isStaleWrite(e)) throw e;
      fresh = await o.reread();
      if (fresh === null) throw e;
      base = o.revisionOf(fresh);
      const parts = changedOnBothSides(o.parts(fresh));
      if (parts.length > 0 && (await showTextConflict(o.title, parts)) === 'theirs') {
        return { outcome: 'theirs', revision: base, fresh };
      }
    }
  }
}

export function TextConflictHost() {
  const open = useConflict((s) => s.open);
  if (!open) return null;
  const answer = (c: Choice) => {
    useConflict.setState({ open: null });
    open.answer(c);
  };
  return (
    <Modal
      open
      title={open.title}
      width={Math.round(window.innerWidth * 0.85)}
      onClose={() => undefined}
      hideClose
      footer={
        <>
          <button type="button" className="qn-btn" onClick={() => answer('theirs')}>
            采用已保存的版本
          </button>
          <button type="button" className="qn-btn qn-btn-primary" onClick={() => answer('mine')}>
            保留此页的版本
          </button>
        </>
      }
    >
      <p className="qn-muted">此页的修改尚未保存：另一个页面或程序已保存了新的版本。请选择要保留的版本。</p>
      {open.parts.map((p) => (
        <div key={p.label} className="qn-conflict-field">
          <div className="qn-field-label">{p.label}</div>
          <div className="qn-compare">
            <div>
              <div className="qn-field-label">此页的版本（{countWords(p.mine)} 字）</div>
              <div className="qn-gen-text" data-testid="conflict-mine">
                {p.mine || '（空）'}
              </div>
            </div>
            <div>
              <div className="qn-field-label">已保存的版本（{countWords(p.theirs)} 字）</div>
              <div className="qn-gen-text" data-testid="conflict-theirs">
                {p.theirs || '（空）'}
              </div>
            </div>
          </div>
        </div>
      ))}
    </Modal>
  );
}
