// Helpers for the story-bible, settings, style and outline browser tests:
// one page per test with its errors collected, opening a book by title, and
// the fake model service as the active provider.
import { dismissWelcome, openHome, shot, startFakeModel } from './harness.mjs';

export { dismissWelcome, shot, startFakeModel };

/** An OpenAI-compatible provider pointing at the fake service, active, with a key. */
export async function useFakeProvider(core, fakeUrl) {
  const { providers } = await core.invoke('list_providers');
  const p = providers.find((x) => x.label === 'DeepSeek') ?? (await core.invoke('add_provider', { presetLabel: 'DeepSeek', activate: true }));
  await core.invoke('update_provider', { patch: { id: p.id, base_url: `${fakeUrl}/v1`, chat_model: 'fake-chat', embed_model: '' } });
  await core.invoke('set_active_provider', { providerId: p.id });
  await core.invoke('save_provider_key', { providerId: p.id, key: 'sk-fake-key-for-tests' });
  return p.id;
}

export async function openApp(browser, core, path = '/') {
  const opened = await openHome(browser, core);
  if (path !== '/') await opened.page.goto(`${core.origin}/#${path}`);
  return opened;
}

export async function selectBook(page, title) {
  await page.getByRole('combobox', { name: '选择项目' }).selectOption({ label: title });
}

export async function goto(page, core, path) {
  await page.goto(`${core.origin}/#${path}`);
}

/** Waits until the project selector shows `title`. */
export async function waitSelected(page, title) {
  await page.waitForFunction(
    (t) => [...document.querySelectorAll('select')].some((s) => s.selectedOptions[0]?.textContent === t),
    title,
    { timeout: 15000 },
  );
}
