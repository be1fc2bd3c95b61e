// Helpers for the story-bible, settings, style and outline browser tests:
// one page per test with its errors collected, opening a book by title, and
// the fake model service as the active provider.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { quillnestBin, repoRoot, shot } from './harness.mjs';

const fakeBin = process.env.QN_FAKE_BIN ?? join(dirname(quillnestBin), 'tests', 'fake_model_service');

/** Starts the fake model service; resolves { url, script(doc), stop() }. */
export async function startFakeModel() {
  if (!existsSync(fakeBin)) throw new Error(`${fakeBin} is missing: build the fake_model_service target`);
  const child = spawn(fakeBin, ['--exit-on-stdin-close'], { stdio: ['pipe', 'pipe', 'inherit'], cwd: repoRoot });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:\d+/.exec(out);
      if (m) resolve(m[0]);
    });
    child.on('exit', (code) => reject(new Error(`fake_model_service ended (${code})`)));
  });
  return {
    url,
    async script(doc) {
      const res = await fetch(`${url}/__script`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(doc) });
      if (!res.ok) throw new Error(`script refused: ${res.status} ${await res.text()}`);
    },
    async stop() {
      child.stdin.end();
      child.kill('SIGTERM');
    },
  };
}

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
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(core.url);
  await page.getByText('我的作品').waitFor({ timeout: 20000 });
  await dismissWelcome(page);
  if (path !== '/') await page.goto(`${core.origin}/#${path}`);
  return { page, errors };
}

/** Closes the welcome dialog when it is open (no provider has a key). */
export async function dismissWelcome(page) {
  const later = page.getByRole('button', { name: '稍后再说' });
  try {
    await later.waitFor({ timeout: 1500 });
    await later.click();
  } catch {
    // not shown
  }
}

export async function selectBook(page, title) {
  await page.getByRole('combobox', { name: '选择项目' }).selectOption({ label: title });
}

export async function goto(page, core, path) {
  await page.goto(`${core.origin}/#${path}`);
}

export { shot };

/** Waits until the project selector shows `title`. */
export async function waitSelected(page, title) {
  await page.waitForFunction(
    (t) => [...document.querySelectorAll('select')].some((s) => s.selectedOptions[0]?.textContent === t),
    title,
    { timeout: 15000 },
  );
}
