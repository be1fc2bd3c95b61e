// Test harness for the browser tests: starts the real quillnest with fresh
// data and config folders and reads the address it prints, and starts
// Debian's chromium through playwright-core with a fresh profile. Nothing is
// downloaded: the browser is /usr/bin/chromium (override: QN_CHROMIUM).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const quillnestBin = process.env.QN_BIN ?? join(repoRoot, 'build', 'quillnest');
export const uiDist = process.env.QUILLNEST_UI_DIR ?? join(repoRoot, 'ui', 'dist');
const chromiumPath = process.env.QN_CHROMIUM ?? '/usr/bin/chromium';

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Nothing leaves the machine: the catalogue and update services point at a
// closed loopback port unless a test serves them itself.
const CLOSED = 'http://127.0.0.1:1';

/**
 * Starts quillnest on a free port; resolves once it printed its address and
 * took `settings` (settings-store keys written through the bridge before any
 * page opens). With `home` (the `home` of an earlier run, stopped with
 * `keepData`), the program starts again on that run's data. `dataFiles`
 * (name → text) are in the data folder before it starts.
 */
export async function startCore({ env = {}, settings = {}, home: reuse, dataFiles = {} } = {}) {
  const home = reuse ?? mkdtempSync(join(tmpdir(), 'qn-e2e-'));
  const dataDir = join(home, 'data');
  const configDir = join(home, 'config');
  mkdirSync(dataDir, { recursive: true });
  mkdirSync(configDir, { recursive: true });
  for (const [name, text] of Object.entries(dataFiles)) writeFileSync(join(dataDir, name), text);
  const child = spawn(quillnestBin, ['--no-browser'], {
    env: {
      ...process.env,
      QUILLNEST_DATA_DIR: dataDir,
      QUILLNEST_CONFIG_DIR: configDir,
      QUILLNEST_UI_DIR: uiDist,
      XDG_DATA_HOME: join(home, 'xdg'),
      QUILLNEST_CATALOG_URL: CLOSED.replace('http:', 'https:'),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const url = await new Promise((resolveUrl, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`quillnest printed no address in 15 s\n${stderr}`)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[0]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`quillnest ended (${code}) before printing its address\n${stderr}`));
    });
  });
  const origin = new URL(url).origin;
  const token = new URL(url).hash.replace('#token=', '');
  const invoke = async (command, args = {}) => {
    const res = await fetch(`${origin}/api/invoke/${command}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quillnest-Token': token },
      body: JSON.stringify(args),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${command}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  for (const [key, value] of Object.entries({ update_base_url: CLOSED, ...settings })) {
    await invoke('kv_set', { key, value });
  }
  return {
    invoke,
    url,
    origin,
    token,
    dataDir,
    configDir,
    dbPath: join(dataDir, 'quillnest.db'),
    home,
    stderr: () => stderr,
    /** Stops the program; `signal` SIGKILL is a crash; `keepData` leaves the folders for a later run. */
    async stop({ signal = 'SIGTERM', keepData = false } = {}) {
      if (child.exitCode === null) {
        child.kill(signal);
        await new Promise((r) => {
          const t = setTimeout(() => {
            child.kill('SIGKILL');
            r();
          }, 5000);
          child.on('exit', () => {
            clearTimeout(t);
            r();
          });
        });
      }
      if (!keepData) rmSync(home, { recursive: true, force: true });
    },
  };
}

/** A headless chromium with a fresh profile. */
export async function startBrowser() {
  if (!existsSync(chromiumPath)) throw new Error(`${chromiumPath} is missing: run scripts/setup.sh with QUILLNEST_FOR_TESTS=1`);
  const profile = mkdtempSync(join(tmpdir(), 'qn-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
    locale: 'zh-CN',
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Runs SQL on the test database with Debian's sqlite3 (a second connection).
 * The SQL goes in on standard input: a seeded year of rows is longer than one
 * command-line argument may be. */
export function sqlite(dbPath, sql) {
  const r = spawnSync('sqlite3', [dbPath], { input: sql, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  if (r.status !== 0) throw new Error(`sqlite3 failed: ${r.error ?? r.stderr}`);
  return r.stdout;
}

/** Saves a screenshot when QN_SHOTS names a folder. */
export async function shot(page, name) {
  const dir = process.env.QN_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true });
}

/** The window sizes the screens are looked at: the smallest the program allows, and two common ones. */
export const SHOT_SIZES = [
  [1080, 680],
  [1280, 720],
  [1440, 900],
];

/**
 * Screenshots `<name>-<w>x<h>` at each of `sizes` when QN_SHOTS names a
 * folder (the page resized for each, `settle` ms given to re-lay out), then
 * the page back at `restore`.
 */
export async function shotSizes(page, name, { sizes = SHOT_SIZES, settle = 0, restore = { width: 1280, height: 800 } } = {}) {
  if (!process.env.QN_SHOTS) return;
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    if (settle > 0) await page.waitForTimeout(settle);
    await shot(page, `${name}-${width}x${height}`);
  }
  await page.setViewportSize(restore);
}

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

/** Closes the welcome dialog when it is open (no provider has a key). */
export async function dismissWelcome(page, timeout = 1500) {
  const later = page.getByRole('button', { name: '稍后再说' });
  // The page is drawn before its boot ends; the dialog can only come after.
  await page.locator('.qn-boot:not(.qn-boot-error)').first().waitFor({ state: 'detached', timeout: 30000 }).catch(() => undefined);
  try {
    await later.waitFor({ timeout });
    await later.click();
  } catch {
    // not shown
  }
}

/** A new page on the home screen (the welcome dialog set aside), with its script errors collected. */
export async function openHome(browser, core) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(core.url);
  await page.getByText('我的作品').waitFor({ timeout: 20000 });
  await dismissWelcome(page);
  return { page, errors };
}
