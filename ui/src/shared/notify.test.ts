import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeCore } from '../test/fakeCore';
import { invoke, setBeforeTaskStart } from './bridge';
import { flushAll, registerFlush } from './flush';
import { askNotificationPermission, notifyDesktop } from './notify';
import { installSaveShortcut } from './shortcuts';
import { useToasts } from './toasts';

function fakeNotification(permission: NotificationPermission) {
  const shown: { title: string; options: NotificationOptions }[] = [];
  const requestPermission = vi.fn(async () => permission);
  class FakeNotification {
    static permission = permission;
    static requestPermission = requestPermission;
    onclick: (() => void) | null = null;
    constructor(title: string, options: NotificationOptions) {
      shown.push({ title, options });
    }
    close() {}
  }
  vi.stubGlobal('Notification', FakeNotification);
  return { shown, requestPermission };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setBeforeTaskStart(null);
});

describe('desktop notifications', () => {
  it('shows nothing while the page has focus, and one per tag otherwise', () => {
    const { shown } = fakeNotification('granted');
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    expect(notifyDesktop('定稿完成', '《第一章》已定稿', 'finalization')).toBe(false);
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    expect(notifyDesktop('定稿完成', '《第一章》已定稿', 'finalization')).toBe(true);
    expect(shown).toEqual([{ title: '定稿完成', options: { body: '《第一章》已定稿', tag: 'finalization' } }]);
  });

  it('asks for permission once, when the first task is started', async () => {
    const { requestPermission } = fakeNotification('default');
    fakeCore({ start_generation: () => ({}), list_projects: () => [] });
    setBeforeTaskStart(askNotificationPermission);
    await invoke('list_projects', {});
    expect(requestPermission).not.toHaveBeenCalled();
    await invoke('start_generation', { projectId: 'p', chapterId: 'c' });
    await invoke('start_generation', { projectId: 'p', chapterId: 'c' });
    expect(requestPermission).toHaveBeenCalledTimes(1);
  });
});

describe('Ctrl/Cmd+S', () => {
  it('keeps the browser from saving the page and writes pending edits', () => {
    const flush = vi.fn();
    const unregister = registerFlush(flush);
    const remove = installSaveShortcut();
    useToasts.setState({ items: [] });
    for (const mod of [{ ctrlKey: true }, { metaKey: true }]) {
      const e = new KeyboardEvent('keydown', { key: 's', cancelable: true, ...mod });
      window.dispatchEvent(e);
      expect(e.defaultPrevented).toBe(true);
    }
    expect(flush).toHaveBeenCalledTimes(2);
    expect(useToasts.getState().items.map((t) => t.message)).toEqual(['已保存', '已保存']);
    remove();
    unregister();
    expect(flushAll()).toBe(0);
  });
});
