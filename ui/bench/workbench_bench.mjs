// Benchmark: the workbench of the 2,000-chapter book in chromium against
// the real quillnest — opening the workbench until the chapter list is
// shown (its head counts the 2,000 chapters and its first rows are drawn;
// the list draws only the rows in view) (target ≤ 500 ms) and keystroke to screen in a 30,000-字 chapter
// with 5,000 sensitive words (target ≤ 16 ms at the median), also while a
// generation streams into the same chapter (the fake model service); then the
// outline page of the same book: from the click on "大纲" to the first
// frame with chapter rows (target ≤ 1 s), scrolling it through to the last
// chapter, and typing in a chapter summary among 2,000. Times are taken
// inside the page (performance.now), so the driver's overhead is not
// counted.
//
//   cd ui && node bench/workbench_bench.mjs
// with a built tree (build/quillnest, build/bench/large_book_data); QN_BIN,
// QUILLNEST_UI_DIR and QN_BOOK_TOOL name others.
// (QN_BENCH_ONLY=keys measures the keystrokes alone.)
//
// QN_BENCH_EDITORS=1 adds the editors side by side while the generation
// streams (the room's editor against a bare text area, target ≤ 1.3 ×);
// QN_BENCH_CM=<bundle> adds a CodeMirror 6 view to them (how to make the
// bundle: bench/editor_proto/cm_prototype.mjs).
//
// QN_BENCH_OPEN_ONLY=1 stops after the opening figures (before and after a
// restart of the program).
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, startBrowser, startCore } from '../e2e/harness.mjs';
import { dismissWelcome, startFakeModel, useFakeProvider } from '../e2e/workbench_support.mjs';

const tool = process.env.QN_BOOK_TOOL ?? join(repoRoot, 'build', 'bench', 'large_book_data');
if (!existsSync(tool)) throw new Error(`${tool} is missing: build the large_book_data target (or name it in QN_BOOK_TOOL)`);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, p90 ${pct(xs, 0.9).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)} ms (n=${xs.length})`;

// Chooses the book in the selector and times it until the list is shown:
// its head counts 2,000 chapters and its first rows are drawn.
async function openBook(page, core) {
  await page.goto(`${core.origin}/#/workspace`);
  await page.getByRole('combobox', { name: '选择项目' }).selectOption({ label: '— 选择项目 —' });
  await page.waitForTimeout(300);
  await page.evaluate(() => {
    window.__qnT0 = 0;
    document.addEventListener('change', () => (window.__qnT0 = performance.now()), { capture: true, once: true });
  });
  await page.getByRole('combobox', { name: '选择项目' }).selectOption({ label: '长篇样书' });
  const ms = await page
    .waitForFunction(
      () =>
        document.querySelector('.qn-chapters-head')?.textContent?.includes('章节（2000）') &&
        document.querySelector('[data-testid="chapter-row"]') &&
        performance.now() - window.__qnT0,
      null,
      {
        polling: 'raf',
        timeout: 240000,
      },
    )
    .then((h) => h.jsonValue())
    .catch(() => -1);
  console.log(`  ${ms < 0 ? 'not shown' : ms.toFixed(1) + ' ms'}`);
  if (ms < 0) {
    await page.screenshot({ path: '/tmp/qn-bench-fail.png' });
    throw new Error('the chapter list of 2,000 chapters was not shown');
  }
  if (!page.url().endsWith('#/workspace')) await page.goto(`${core.origin}/#/workspace`);
  return ms;
}

// The editors side by side while the same generation streams into the
// chapter, in rounds that alternate their order: the writing room's editor,
// a bare text area of the same size, text and type laid over it (no React,
// the streamed text not shown in it), and, when QN_BENCH_CM names an IIFE
// bundle that defines window.__qnMakeCm(parent, text, style) → { view, pend },
// a CodeMirror 6 view of the same text that shows the streamed text as a
// block decoration after it, fed from the pending block as it grows. Each
// sample is keydown to the first frame after it.
async function compareEditors(page) {
  if (process.env.QN_BENCH_CM) await page.addScriptTag({ path: process.env.QN_BENCH_CM });
  await page.evaluate(() => {
    const area = document.querySelector('textarea[aria-label="正文"]');
    const scroller = area.closest('[data-testid="text-scroll"]');
    const r = scroller.getBoundingClientRect();
    const cs = getComputedStyle(area);
    const box = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;z-index:99;background:#fff;`;
    const bare = document.createElement('textarea');
    bare.className = 'qn-text';
    bare.id = 'qn-bare';
    bare.value = area.value;
    bare.style.cssText = box + 'display:none';
    document.body.appendChild(bare);
    if (window.__qnMakeCm) {
      const host = document.createElement('div');
      host.id = 'qn-cm';
      host.style.cssText = box + 'display:none;overflow:hidden';
      document.body.appendChild(host);
      const cm = window.__qnMakeCm(host, area.value, {
        height: '100%',
        fontFamily: cs.fontFamily,
        fontSize: cs.fontSize,
        lineHeight: cs.lineHeight,
      });
      cm.view.scrollDOM.style.overflow = 'auto';
      const source = document.querySelector('[data-testid="pending-text"]');
      new MutationObserver(() => cm.pend(source.textContent)).observe(source, { childList: true, characterData: true, subtree: true });
      window.__qnCmView = cm.view;
    }
  });
  const show = (id) =>
    page.evaluate((shown) => {
      for (const id of ['qn-bare', 'qn-cm']) {
        const el = document.getElementById(id);
        if (el) el.style.display = id === shown ? '' : 'none';
      }
    }, id);
  const measure = async (target, focus) => {
    await page.evaluate((sel) => {
      const el = document.querySelector(sel);
      window.__qnCmpSamples = [];
      window.__qnListen?.abort();
      window.__qnListen = new AbortController();
      el.addEventListener(
        'keydown',
        () => {
          const t0 = performance.now();
          requestAnimationFrame(() => setTimeout(() => window.__qnCmpSamples.push(performance.now() - t0), 0));
        },
        { capture: true, signal: window.__qnListen.signal },
      );
    }, target);
    await page.locator(focus).click();
    await page.keyboard.press('Control+End');
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press(i % 10 === 9 ? 'Enter' : 'KeyA');
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(300);
    return (await page.evaluate(() => window.__qnCmpSamples)).slice(3);
  };
  const editors = [
    ['writing room editor', null, 'textarea[aria-label="正文"]', 'textarea[aria-label="正文"]'],
    ['bare text area', 'qn-bare', '#qn-bare', '#qn-bare'],
  ];
  if (process.env.QN_BENCH_CM) editors.push(['CodeMirror 6 prototype', 'qn-cm', '#qn-cm .cm-content', '#qn-cm .cm-content']);
  const samples = Object.fromEntries(editors.map(([name]) => [name, []]));
  for (let round = 0; round < 4; round++) {
    const order = round % 2 === 0 ? editors : [...editors].reverse();
    for (const [name, id, target, focus] of order) {
      await show(id);
      samples[name].push(...(await measure(target, focus)));
    }
  }
  await show(null);
  const bare = median(samples['bare text area']);
  console.log('keystroke to screen while the generation streams, the editors in one run (rounds alternate):');
  for (const [name] of editors) {
    console.log(`  ${name}: ${fmt(samples[name])}; ×${(median(samples[name]) / bare).toFixed(2)} the bare text area (target ≤ 1.3)`);
  }
}

let core = await startCore();
const browser = await startBrowser();
let fake = null;
try {
  const made = spawnSync(tool, [core.dataDir], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(made.stderr);
  let page = await browser.context.newPage();
  await page.goto(core.url);
  await page.getByText('我的作品').waitFor({ timeout: 30000 });
  await dismissWelcome(page);

  const only = process.env.QN_BENCH_ONLY ?? '';
  if (only !== 'keys') {
  // Opening: choose the book in the selector until 2,000 rows are drawn.
  const opens = [];
  for (let round = 0; round < 4; round++) {
    // The first round also waits out the start-up backup of the big
    // database (it holds the connection); it is reported apart.
    opens.push(await openBook(page, core));
  }
  console.log(`open workbench (2,000 chapters, list shown): ${fmt(opens.slice(1))}; first ${opens[0].toFixed(1)} ms (target ≤ 500 ms)`);

  // The open an author meets: the first after the program starts on a book
  // it has shown before (the page loaded anew, its start-up work included).
  await page.close();
  await core.stop({ keepData: true });
  core = await startCore({ home: core.home });
  page = await browser.context.newPage();
  await page.goto(core.url);
  await page.getByText('我的作品').waitFor({ timeout: 30000 });
  // The page loaded anew shows the welcome dialog again (no key is saved
  // here); its backdrop would cover the navigation the outline step clicks.
  await dismissWelcome(page);
  const afterStart = [];
  for (let round = 0; round < 3; round++) afterStart.push(await openBook(page, core));
  console.log(
    `open workbench after a restart: first ${afterStart[0].toFixed(1)} ms, then ${afterStart.slice(1).map((x) => x.toFixed(1)).join(' / ')} ms (target ≤ 500 ms)`,
  );
  if (process.env.QN_BENCH_OPEN_ONLY === '1') {
    await browser.close();
    await core.stop();
    process.exit(0);
  }

  // The outline page: click on "大纲" to the first frame with chapter rows.
  const outlineOpens = [];
  for (let round = 0; round < 4; round++) {
    await page.goto(`${core.origin}/#/workspace`);
    await page.getByTestId('chapter-row').first().waitFor({ timeout: 60000 });
    await page.evaluate(() => {
      window.__qnT0 = 0;
      document.addEventListener('click', () => (window.__qnT0 = performance.now()), { capture: true, once: true });
    });
    await page.getByRole('link', { name: '大纲' }).click();
    const ms = await page
      .waitForFunction(() => document.querySelector('[data-testid="outline-chapter"]') && performance.now() - window.__qnT0, null, {
        polling: 'raf',
        timeout: 120000,
      })
      .then((h) => h.jsonValue());
    outlineOpens.push(ms);
  }
  console.log(`open outline page (2,000 chapters, first rows shown): ${fmt(outlineOpens)} (target ≤ 1000 ms)`);

  // Scrolling it through: each step a screen further, to the frame after it.
  const steps = await page.evaluate(async () => {
    const el = document.querySelector('.qn-main');
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const times = [];
    while (el.scrollTop + el.clientHeight < el.scrollHeight - 1) {
      const t0 = performance.now();
      el.scrollTop += el.clientHeight;
      await frame();
      times.push(performance.now() - t0);
    }
    return times;
  });
  const lastShown = await page.getByTestId('outline-chapter').filter({ hasText: '第2000章' }).count();
  console.log(`  scroll to the end, a screen per step: ${fmt(steps)}; last chapter drawn: ${lastShown === 1 ? 'yes' : 'no'}`);

  // Typing in a chapter summary with the 2,000 cards of the memory section open.
  const memory = page.locator('button', { hasText: 'AI 记忆摘要' });
  if ((await memory.count()) === 0) {
    await page.screenshot({ path: '/tmp/qn-bench-fail.png' });
    throw new Error(`no memory section at ${page.url()}`);
  }
  await memory.click();
  const card = page.getByTestId('summary-card').first().locator('textarea');
  await card.scrollIntoViewIfNeeded();
  const summaryKeys = await (async () => {
    await card.evaluate((el) => {
      window.__qnSamples = [];
      let t0 = 0;
      el.addEventListener('keydown', () => (t0 = performance.now()), true);
      el.addEventListener('input', () => {
        const start = t0;
        requestAnimationFrame(() => setTimeout(() => window.__qnSamples.push(performance.now() - start), 0));
      });
    });
    await card.click();
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('KeyA');
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(800);
    return (await page.evaluate(() => window.__qnSamples)).slice(3);
  })();
  console.log(`  keystroke to screen in a summary card (2,000 cards): ${fmt(summaryKeys)}`);
  } else {
    await page.getByRole('combobox', { name: '选择项目' }).selectOption({ label: '长篇样书' });
  }
  await page.goto(`${core.origin}/#/workspace`);
  await page.getByTestId('chapter-row').first().waitFor({ timeout: 60000 });

  // Keystrokes in the 30,000-字 chapter: keydown to the first frame after
  // the input was handled. The same keys then go to a bare text area of the
  // same size, text and style outside React: what the browser itself needs
  // to lay out and paint the text, measured in the same run.
  await page.getByTestId('chapter-row').first().locator('.qn-chapter-title').click();
  await page.waitForFunction(() => (document.querySelector('textarea[aria-label="正文"]')?.value.length ?? 0) > 29000);
  const typeInto = async (selector) => {
    await page.evaluate((sel) => {
      const el = document.querySelector(sel);
      window.__qnSamples = [];
      let t0 = 0;
      el.addEventListener('keydown', () => (t0 = performance.now()), true);
      el.addEventListener('input', () => {
        const start = t0;
        requestAnimationFrame(() => setTimeout(() => window.__qnSamples.push(performance.now() - start), 0));
      });
    }, selector);
    await page.locator(selector).click();
    await page.keyboard.press('Control+End');
    for (let i = 0; i < 80; i++) {
      await page.keyboard.press(i % 10 === 9 ? 'Enter' : 'KeyA');
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(500);
    return (await page.evaluate(() => window.__qnSamples)).slice(5);
  };
  const keys = await typeInto('textarea[aria-label="正文"]');
  await page.evaluate(() => {
    const el = document.querySelector('textarea[aria-label="正文"]');
    const r = el.getBoundingClientRect();
    const bare = document.createElement('textarea');
    bare.className = 'qn-text';
    bare.id = 'qn-bare';
    bare.value = el.value;
    bare.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;z-index:99`;
    document.body.appendChild(bare);
  });
  const bare = await typeInto('#qn-bare');
  await page.evaluate(() => document.getElementById('qn-bare').remove());
  console.log(`keystroke to screen (30,000 字, 5,000 sensitive words): ${fmt(keys)} (target ≤ 16 ms median)`);
  console.log(`  bare text area, same text: ${fmt(bare)}; editor/bare at the median ${(median(keys) / median(bare)).toFixed(2)}`);

  // The same keys while a generation streams into the same chapter (a
  // piece every 40 ms into the pending block after the text).
  fake = await startFakeModel();
  await useFakeProvider(core, fake.url);
  const pieces = Array.from({ length: process.env.QN_BENCH_EDITORS === '1' || process.env.QN_BENCH_CM ? 3000 : 600 }, (_, i) => `第${i}句，夜风穿过长街。`);
  await fake.script({ chat: [{ openai: { content: pieces }, chunkDelayMs: 40 }], defaults: { chatText: '[]' } });
  await page.reload();
  await dismissWelcome(page);
  await page.getByTestId('chapter-row').first().locator('.qn-chapter-title').click();
  await page.waitForFunction(() => (document.querySelector('textarea[aria-label="正文"]')?.value.length ?? 0) > 29000);
  await page.getByRole('button', { name: '生成本章' }).click();
  await page.getByTestId('pending-text').filter({ hasText: '第3句' }).waitFor({ timeout: 60000 });
  const streaming = await typeInto('textarea[aria-label="正文"]');
  const streamed = await page.getByTestId('pending-text').innerText();
  console.log(`keystroke to screen while a generation streams into the chapter: ${fmt(streaming)} (target ≤ 16 ms median; ${streamed.length} 字 streamed by the end)`);
  if (process.env.QN_BENCH_EDITORS === '1' || process.env.QN_BENCH_CM) await compareEditors(page);
  await page.getByRole('button', { name: '中止' }).click().catch(() => undefined);
  await page.close();
} finally {
  await browser.close();
  await core.stop();
  await fake?.stop();
}
