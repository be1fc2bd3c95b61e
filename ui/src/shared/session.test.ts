import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeCore } from '../test/fakeCore';
import { invoke } from './bridge';
import { dispatchEvent } from './events';
import { flushAll, installFlushPoints, registerFlush, setFlushEnabled } from './flush';
import { installSession, takeOver, useSession } from './session';

let uninstall: () => void = () => undefined;
beforeEach(() => {
  useSession.setState({ lost: false });
  setFlushEnabled(true);
  uninstall = installSession();
});
afterEach(() => {
  uninstall();
  vi.unstubAllGlobals();
});

describe('one live page', () => {
  it('writes pending edits, then stops saving when another page claims the session', async () => {
    const core = fakeCore({ update_chapter: () => null, claim_session: () => null });
    const unregister = registerFlush(() => void invoke('update_chapter', { chapter: { id: 'c1' } }, { quiet: true }).catch(() => undefined));
    dispatchEvent('session', { sessionId: 'other-page' });
    expect(useSession.getState().lost).toBe(true);
    expect(core.count('update_chapter')).toBe(1);
    expect(flushAll()).toBe(0);
    await expect(invoke('update_chapter', { chapter: { id: 'c1' } }, { quiet: true })).rejects.toThrow('另一个页面');
    expect(core.count('update_chapter')).toBe(1);

    await takeOver();
    expect(core.calls.at(-1)).toMatchObject({ command: 'claim_session', args: { sessionId: useSession.getState().sessionId } });
    expect(flushAll()).toBe(1);
    unregister();
  });

  it('ignores its own claim', () => {
    dispatchEvent('session', { sessionId: useSession.getState().sessionId });
    expect(useSession.getState().lost).toBe(false);
  });
});

describe('flush points', () => {
  it('flushes with keep-alive requests when the page is hidden or goes away, and asks while edits are unsaved', () => {
    const core = fakeCore({ update_chapter: () => null });
    let dirty = true;
    const unregister = registerFlush(() => void invoke('update_chapter', { chapter: { id: 'c1' } }), () => dirty);
    const remove = installFlushPoints();
    window.dispatchEvent(new Event('pagehide'));
    const ev = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(true);
    dirty = false;
    const ev2 = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(ev2);
    expect(ev2.defaultPrevented).toBe(false);
    expect(core.calls.map((c) => c.keepalive)).toEqual([true, true, true]);
    remove();
    unregister();
  });
});
