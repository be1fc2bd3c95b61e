// The program's own window driven through WebKitGTK's WebDriver
// (WebKitWebDriver, Debian's webkit2gtk-driver): a small W3C WebDriver
// client over fetch, and the program started under it with fresh data and
// config folders. Needs a display (scripts/test.sh runs these tests under
// xvfb-run).
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { quillnestBin, uiDist } from '../harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const driverBin = process.env.QN_WEBDRIVER ?? 'WebKitWebDriver';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls until fn() resolves truthy (or fails after ms). */
export async function eventually(fn, ms = 15000, what = 'condition') {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn().catch((e) => (last = e, undefined));
    if (last && !(last instanceof Error)) return last;
    await sleep(100);
  }
  throw new Error(`${what} not met in ${ms} ms (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

/** Fresh folders and the environment the program runs with. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'qn-window-'));
  const dataDir = join(home, 'data');
  const configDir = join(home, 'config');
  mkdirSync(dataDir);
  mkdirSync(configDir);
  const env = {
    ...process.env,
    QUILLNEST_DATA_DIR: dataDir,
    QUILLNEST_CONFIG_DIR: configDir,
    QUILLNEST_UI_DIR: uiDist,
    XDG_DATA_HOME: join(home, 'xdg'),
    QUILLNEST_CATALOG_URL: 'https://127.0.0.1:1',
  };
  return { home, dataDir, configDir, env, dbPath: join(dataDir, 'quillnest.db'), remove: () => rmSync(home, { recursive: true, force: true }) };
}

/**
 * Starts WebKitWebDriver and, through it, quillnest's own window (the
 * driver launches the program with --automation). Resolves the session.
 */
export async function startWindow(home, extraArgs = [], binary = quillnestBin) {
  const port = await freePort();
  const driver = spawn(driverBin, [`--port=${port}`], { env: home.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  driver.stdout.on('data', (d) => (log += d));
  driver.stderr.on('data', (d) => (log += d));
  const base = `http://127.0.0.1:${port}`;
  await eventually(() => fetch(`${base}/status`).then((r) => r.ok), 10000, 'WebKitWebDriver up');
  const call = async (method, path, body) => {
    const res = await fetch(`${base}${path}`, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json.value ?? json)}\n${log}`);
    return json.value;
  };
  const started = Date.now();
  const session = await call('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary, args: ['--automation', ...extraArgs] },
      },
    },
  });
  const id = session.sessionId;
  const s = (p) => `/session/${id}${p}`;
  const w = {
    startedAt: started,
    log: () => log,
    exec: (script, args = []) => call('POST', s('/execute/sync'), { script, args }),
    execAsync: (script, args = []) => call('POST', s('/execute/async'), { script, args }),
    async find(using, value) {
      const r = await call('POST', s('/element'), { using, value });
      return r[ELEMENT];
    },
    css: (sel) => w.find('css selector', sel),
    /** A button by its visible text (first match). */
    button: (text) => w.find('xpath', `//button[normalize-space()='${text}']`),
    click: async (el) => call('POST', s(`/element/${await el}/click`), {}),
    type: async (el, text) => call('POST', s(`/element/${await el}/value`), { text }),
    rect: () => call('GET', s('/window/rect')),
    setRect: (r) => call('POST', s('/window/rect'), r),
    /** Waits for an element matching the CSS selector; resolves its id. */
    waitCss: (sel, ms = 20000) => eventually(() => w.css(sel), ms, `element ${sel}`),
    waitButton: (text, ms = 20000) => eventually(() => w.button(text), ms, `button ${text}`),
    async end() {
      await call('DELETE', s('')).catch(() => undefined);
      driver.kill('SIGTERM');
      await new Promise((r) => (driver.exitCode !== null ? r() : driver.on('exit', r)));
    },
  };
  return w;
}

/** The pid of the serving program, from its lock record. */
export function servingPid(home) {
  const r = spawnSync('cat', [join(home.dataDir, 'quillnest.lock')], { encoding: 'utf8' });
  try {
    return JSON.parse(r.stdout).pid;
  } catch {
    return 0;
  }
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** A screenshot of the whole display, when QN_SHOTS names a folder. */
export function screenshot(name) {
  const dir = process.env.QN_SHOTS;
  if (!dir) return null;
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `${name}.png`);
  const r = spawnSync('import', ['-window', 'root', file], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
  return file;
}
