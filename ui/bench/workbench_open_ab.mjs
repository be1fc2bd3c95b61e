// Benchmark: opening the workbench of the 2,000-chapter book, this build's
// page against an earlier one, their opens alternating so that both meet
// the same machine load (on a shared machine the figures of two separate
// runs cannot be compared). Each page has its own quillnest and data
// folder with the book. Figures: the first open after the page loads, the
// later opens (median), and the first open after the program restarts
// (median over the restarts). An open is timed from the choice in the
// book selector to the frame where the chapter list is shown (its head
// counts the 2,000 chapters and its first rows are drawn).
//
//   cd ui && QN_BENCH_BEFORE_UI=/path/to/earlier/dist node bench/workbench_open_ab.mjs
// QN_BENCH_ROUNDS (7) opens per page, QN_BENCH_RESTARTS (4) restarts per page.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, startBrowser, startCore } from '../e2e/harness.mjs';
import { dismissWelcome } from '../e2e/workbench_support.mjs';

const before = process.env.QN_BENCH_BEFORE_UI;
if (!before || !existsSync(join(before, 'index.html'))) throw new Error('QN_BENCH_BEFORE_UI names the earlier page (a built dist folder)');
const tool = process.env.QN_BOOK_TOOL ?? join(repoRoot, 'build', 'bench', 'large_book_data');
if (!existsSync(tool)) throw new Error(`${tool} is missing: build the large_book_data target (or name it in QN_BOOK_TOOL)`);
const rounds = Number(process.env.QN_BENCH_ROUNDS ?? 7);
const restarts = Number(process.env.QN_BENCH_RESTARTS ?? 4);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const list = (xs) => xs.map((x) => x.toFixed(0)).join(' ');

async function openBook(page, core) {
  await page.goto(`${core.origin}/#/workspace`);
  const selector = page.getByRole('combobox', { name: '选择项目' });
  await selector.selectOption({ label: '— 选择项目 —' });
  await page.waitForTimeout(300);
  await page.evaluate(() => {
    window.__qnT0 = 0;
    document.addEventListener('change', () => (window.__qnT0 = performance.now()), { capture: true, once: true });
  });
  await selector.selectOption({ label: '长篇样书' });
  const shown = await page.waitForFunction(
    () =>
      document.querySelector('.qn-chapters-head')?.textContent?.includes('章节（2000）') &&
      document.querySelector('[data-testid="chapter-row"]') &&
      performance.now() - window.__qnT0,
    null,
    { polling: 'raf', timeout: 240000 },
  );
  return shown.jsonValue();
}

const variants = [
  { name: 'before', env: { QUILLNEST_UI_DIR: before }, opens: [], firsts: [] },
  { name: 'this build', env: {}, opens: [], firsts: [] },
];
const browser = await startBrowser();
try {
  for (const v of variants) {
    v.core = await startCore({ env: v.env });
    const made = spawnSync(tool, [v.core.dataDir], { encoding: 'utf8' });
    if (made.status !== 0) throw new Error(made.stderr);
  }
  const loadPage = async (v) => {
    v.page = await browser.context.newPage();
    await v.page.goto(v.core.url);
    await v.page.getByText('我的作品').waitFor({ timeout: 30000 });
    await dismissWelcome(v.page);
  };
  for (const v of variants) await loadPage(v);
  for (let round = 0; round < rounds; round++) for (const v of variants) v.opens.push(await openBook(v.page, v.core));
  for (let r = 0; r < restarts; r++) {
    for (const v of variants) {
      await v.page.close();
      await v.core.stop({ keepData: true });
      v.core = await startCore({ home: v.core.home, env: v.env });
      await loadPage(v);
      v.firsts.push(await openBook(v.page, v.core));
    }
  }
  for (const v of variants) {
    console.log(
      `[${v.name}] open workbench (2,000 chapters, list shown): first after the page loads ${v.opens[0].toFixed(0)} ms; ` +
        `later median ${median(v.opens.slice(1)).toFixed(0)} ms (${list(v.opens.slice(1))}); ` +
        `first after a restart median ${median(v.firsts).toFixed(0)} ms (${list(v.firsts)}) (target ≤ 500 ms)`,
    );
  }
  const [b, a] = variants;
  console.log(
    `this build / before: first ${(a.opens[0] / b.opens[0]).toFixed(2)}, later ${(median(a.opens.slice(1)) / median(b.opens.slice(1))).toFixed(2)}, ` +
      `after a restart ${(median(a.firsts) / median(b.firsts)).toFixed(2)}`,
  );
} finally {
  await browser.close();
  for (const v of variants) await v.core?.stop();
}
