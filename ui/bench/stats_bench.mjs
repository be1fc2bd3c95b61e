// Benchmark: the statistics page with a year of data in chromium against the
// real quillnest — 100,000 model requests over 365 days in ten task kinds and
// three books, and a year of words per day. Timed inside the page from the
// click on "统计" to the first frame with both charts drawn (target ≤ 300 ms),
// the first time (the page's code and the chart library load then) and again;
// then the switch to 365 days.
//
//   QN_BIN=build/quillnest node bench/stats_bench.mjs
import { openHome, startBrowser, startCore, sqlite } from '../e2e/harness.mjs';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms (n=${xs.length})`;

/** Marks the next click and waits for the first frame with both charts painted. */
async function timedClick(page, click, ready) {
  await page.evaluate(() => {
    window.__qnT0 = 0;
    // Charts drawn before the click do not count: each draw makes a new canvas.
    for (const c of document.querySelectorAll('.qn-day-chart canvas')) c.__qnOld = true;
    document.addEventListener('click', () => (window.__qnT0 = performance.now()), { capture: true, once: true });
  });
  await click();
  return page
    .waitForFunction(ready, null, { polling: 'raf', timeout: 30000 })
    .then((h) => h.jsonValue());
}

const chartsDrawn = () => {
  const charts = ['words-chart', 'usage-chart'].map((id) => document.querySelector(`[data-testid=${id}] canvas`));
  if (charts.some((c) => !c || c.width === 0 || c.__qnOld)) return false;
  return window.__qnT0 > 0 && performance.now() - window.__qnT0;
};

const core = await startCore();
const browser = await startBrowser();
try {
  const books = [];
  for (const title of ['雪夜行', '长河', '青灯']) books.push((await core.invoke('create_project', { title })).id);
  const kinds = ['generation', 'check', 'correction', 'rewrite', 'chapter_summary', 'arc_summary', 'book_summary', 'extraction', 'memory_build', 'style_assistant'];
  const started = Date.now();
  sqlite(
    core.dbPath,
    `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)
     INSERT INTO usage (at, day, provider_label, model, api, kind, project_id, chapter_id, input_tokens, output_tokens, estimated, duration_ms, outcome)
     SELECT (strftime('%s', 'now') - (i % 365) * 86400) * 1000, date('now', 'localtime', '-' || (i % 365) || ' days'), '测试',
            CASE i % 3 WHEN 0 THEN 'deepseek-chat' WHEN 1 THEN 'qwen-plus' ELSE 'text-embedding-v3' END,
            CASE i % 3 WHEN 2 THEN 'embeddings' ELSE 'chat' END,
            json_extract('${JSON.stringify(kinds)}', '$[' || ((i / 3) % 10) || ']'),
            json_extract('${JSON.stringify(books)}', '$[' || ((i / 7) % 3) || ']'), '',
            3000 + i % 500, 800 + i % 300, i % 11 = 0, 900, 'done'
     FROM n;
     WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 364)
     INSERT INTO book_day_words (project_id, day, words)
     SELECT p.id, date('now', 'localtime', '-' || i || ' days'), 1500 + (i * 37) % 2500 FROM n, projects p;`,
  );
  console.log(`seeded 100,000 requests and a year of words in ${Date.now() - started} ms`);
  await core.invoke('set_model_prices', { currency: '¥', models: { 'deepseek-chat': { input: 2, output: 8 } } });
  await core.invoke('set_daily_goal', { words: 2000 });

  const { page } = await openHome(browser, core);
  await page.setViewportSize({ width: 1280, height: 720 });
  const opens = [];
  for (let i = 0; i < 8; i++) {
    if (i > 0) {
      await page.getByRole('link', { name: '风格工坊' }).click();
      await page.waitForTimeout(200);
    }
    opens.push(await timedClick(page, () => page.getByRole('link', { name: '统计' }).click(), chartsDrawn));
  }
  console.log(`open the statistics page (30 days), first: ${opens[0].toFixed(1)} ms`);
  console.log(`open the statistics page (30 days), again: ${fmt(opens.slice(1))}`);

  const years = [];
  for (let i = 0; i < 5; i++) {
    await page.getByRole('button', { name: '30 天' }).click();
    await page.waitForTimeout(200);
    years.push(await timedClick(page, () => page.getByRole('button', { name: '365 天' }).click(), chartsDrawn));
    await page.waitForTimeout(300);
  }
  console.log(`switch to 365 days: ${fmt(years)}`);
} finally {
  await browser.close();
  await core.stop();
}
