// A field's pending text with its 600 ms timer. The pending text belongs to
// the record it was typed for (the target is captured with the text), so a
// book switch before the timer fires still writes it where it belongs.
export const AUTOSAVE_MS = 600;

export class Autosave<T> {
  private pending: { target: T; text: string } | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(private readonly write: (target: T, text: string) => Promise<void> | void) {}

  change(target: T, text: string): void {
    this.pending = { target, text };
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), AUTOSAVE_MS);
  }

  /** Writes the pending text now, if any. */
  flush(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const p = this.pending;
    this.pending = null;
    if (p) void Promise.resolve(this.write(p.target, p.text)).catch(() => undefined);
  }

  hasPending(): boolean {
    return this.pending !== null;
  }
}
