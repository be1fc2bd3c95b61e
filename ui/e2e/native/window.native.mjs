// The program's own window on a real display, driven through WebKitGTK's
// WebDriver: it opens at 1440 × 900 and never gets smaller than 1080 × 680;
// the page shows the window buttons; the sample book is opened and typed
// in, and closing the window with the title bar's button stores the text
// before the program ends; started again, the window opens the writing room
// at that chapter; a second launch brings the first window forward and
// ends. Screenshots go to QN_SHOTS when it names a folder.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { quillnestBin, sqlite } from '../harness.mjs';
import { alive, eventually, makeHome, screenshot, servingPid, startWindow } from './webdriver.mjs';

let home;
let w;
before(async () => {
  home = makeHome();
  w = await startWindow(home);
});
after(async () => {
  await w?.end();
  home?.remove();
});

const editorSel = 'textarea[aria-label="正文"]';
let lastChapterTitle = null;

test('the window opens at its first size, with its own title bar', async () => {
  await w.waitButton('导入示例项目');
  // No model service is set up: the first-run welcome comes up first.
  await w.click(w.waitButton('稍后再说'));
  const rect = await w.rect();
  assert.equal(rect.width, 1440);
  assert.equal(rect.height, 900);
  // The page knows it is in the native window: the window buttons are there.
  for (const t of ['最小化', '最大化', '关闭']) await w.css(`.qn-titlebar button[title="${t}"]`);
  // The token came in-process: the address the view loaded carries none.
  const href = await w.exec('return location.href');
  assert.doesNotMatch(href, /token/);
  screenshot('window-1440x900-home');
});

test('the window is never smaller than its minimum size', async () => {
  await w.setRect({ width: 800, height: 500 });
  const small = await eventually(async () => {
    const r = await w.rect();
    return r.width < 1440 ? r : null;
  }, 5000, 'window shrunk');
  assert.ok(small.width >= 1080 && small.height >= 680, JSON.stringify(small));
  assert.equal(small.width, 1080);
  assert.equal(small.height, 680);
  // The page laid out at the new size and drew a frame.
  await eventually(async () => (await w.exec('return window.innerWidth')) <= small.width || null, 5000, 'page resized');
  await w.execAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  screenshot('window-1080x680-home');
  await w.setRect({ width: 1440, height: 900 });
});

// The window as the desktop sees it, asked from inside the page.
const windowStatus = () =>
  w.execAsync(`const done = arguments[arguments.length - 1];
    fetch('/api/invoke/window_status', { method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json', 'X-Quillnest-Token': window.__quillnestToken } })
      .then((r) => r.json()).then(done, (e) => done(String(e)));`);

test('a second launch brings the running window forward and ends', async () => {
  const pid = servingPid(home);
  assert.ok(pid > 0);
  const before = await windowStatus();
  assert.equal(typeof before.broughtForward, 'number', JSON.stringify(before));
  const second = spawn(quillnestBin, [], {
    env: home.env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  second.stdout.on('data', (d) => (out += d));
  second.stderr.on('data', (d) => (out += d));
  const code = await new Promise((r) => second.on('exit', r));
  assert.equal(code, 0, out);
  assert.doesNotMatch(out, /token=/);  // no address printed, no browser opened
  assert.ok(alive(pid));
  // The focus request reached the first window, which holds the focus.
  // (Xvfb runs no window manager, so there is no other window to take it
  // from: the window's own count of being brought forward is the proof.)
  const now = await windowStatus();
  assert.equal(now.broughtForward, before.broughtForward + 1, JSON.stringify(now));
  assert.equal(now.active, true);
  assert.equal(await w.exec('return document.hasFocus()'), true);
});

test('the sample book is typed in; closing the window stores the text first', async () => {
  await w.click(w.button('导入示例项目'));
  await w.click(w.waitCss('[data-testid="chapter-row"] .qn-chapter-title'));
  const editor = await w.waitCss(editorSel);
  const chapterTitle = await w.exec('return document.querySelector(arguments[0]).value', ['input[aria-label="章节标题"]']);
  await w.click(editor);
  await w.exec('const t = document.querySelector(arguments[0]); t.setSelectionRange(t.value.length, t.value.length)', [editorSel]);
  const typed = 'WINDOW-CLOSE-CHECK';
  await w.type(editor, typed);
  await eventually(async () => (await w.exec('return document.querySelector(arguments[0]).value', [editorSel])).endsWith(typed), 5000, 'typed text in the editor');
  const pid = servingPid(home);
  screenshot('window-1440x900-workbench');
  // Straight away, before any autosave pause: the close itself must save.
  // The click ends the program, which may take the driver's answer with it.
  await w.click(w.css('.qn-titlebar button[title="关闭"]')).catch(() => undefined);
  await eventually(async () => !alive(pid), 10000, 'program ended');
  const stored = sqlite(home.dbPath, `SELECT content FROM chapters WHERE title = '${chapterTitle.replaceAll("'", "''")}'`);
  assert.ok(stored.includes(typed), `stored text lacks the typed words:\n${stored.slice(-200)}`);
  // Its place is remembered for the next start.
  const placement = JSON.parse(readFileSync(join(home.configDir, 'window.json'), 'utf8'));
  assert.equal(placement.width, 1440);
  lastChapterTitle = chapterTitle;
});

test('started again, the window opens the writing room at the chapter left', async () => {
  const again = await startWindow(home);
  try {
    await again.waitCss(editorSel);
    assert.equal(await again.exec('return location.hash'), '#/workspace');
    assert.equal(await again.exec('return document.querySelector(arguments[0]).value', ['input[aria-label="章节标题"]']), lastChapterTitle);
  } finally {
    await again.end();
  }
});

test('without a display the program says so and prints the address instead', async () => {
  const bare = makeHome();
  const env = { ...bare.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(quillnestBin, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  try {
    await eventually(async () => /http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}/.test(out), 15000, 'address printed');
    assert.match(err, /未检测到图形桌面/);
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
    bare.remove();
  }
});
