// The statistics page as an author opens it: a year of seeded writing days
// and model usage drawn as the two charts, the range switch, the CSV export,
// and the daily goal shown in the chapter list's footer.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { openApp, shot } from './bible_support.mjs';
import { sqlite, startBrowser, startCore } from './harness.mjs';

let core;
let browser;

before(async () => {
  core = await startCore();
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

const pad = (n) => String(n).padStart(2, '0');
const localDay = (t) => `${t.getFullYear()}-${pad(t.getMonth() + 1)}-${pad(t.getDate())}`;

/** The last `n` local days, oldest first. */
function lastDays(n) {
  const now = new Date();
  return Array.from({ length: n }, (_, i) => localDay(new Date(now.getFullYear(), now.getMonth(), now.getDate() - (n - 1 - i))));
}

const KINDS = ['generation', 'check', 'correction', 'chapter_summary', 'extraction', 'memory_build', 'rewrite', 'arc_summary', 'book_summary', 'style_assistant'];

/** Painted (non-transparent) pixels of the chart's canvas. */
async function painted(page, testId) {
  return page.getByTestId(testId).locator('canvas').evaluate((c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
    return n;
  });
}

describe('statistics page', () => {
  it('draws words per day with the goal and usage stacked by task kind from a year of rows', async () => {
    const book = await core.invoke('create_project', { title: '雪夜行' });
    const days = lastDays(365);
    // A year of writing days (every third day off) and of requests: ten task
    // kinds on two models, one of them priced.
    const words = days.map((d, i) => `('${book.id}','${d}',${i % 3 === 2 ? 0 : 1500 + ((i * 37) % 2500)})`).join(',');
    const usage = [];
    days.forEach((d, i) => {
      KINDS.forEach((k, j) => {
        if ((i + j) % 4 === 0) return;
        const model = j % 2 ? 'deepseek-chat' : 'local-model';
        usage.push(`(0,'${d}','测试','${model}','chat','${k}','${book.id}','',${2000 + j * 300},${400 + ((i * 13) % 900)},${j % 3 === 0 ? 1 : 0},800,'done')`);
      });
    });
    sqlite(
      core.dbPath,
      `INSERT INTO book_day_words (project_id, day, words) VALUES ${words};` +
        'INSERT INTO usage (at, day, provider_label, model, api, kind, project_id, chapter_id, input_tokens, output_tokens, estimated, duration_ms, outcome) VALUES ' +
        usage.join(',') +
        ';',
    );
    await core.invoke('set_model_prices', { currency: '¥', models: { 'deepseek-chat': { input: 2, output: 8 } } });
    await core.invoke('set_daily_goal', { words: 2000 });

    const { page, errors } = await openApp(browser, core, '/');
    await page.setViewportSize({ width: 1280, height: 720 });
    const started = Date.now();
    await page.getByRole('link', { name: '统计' }).click();
    await page.getByTestId('words-chart').locator('canvas').waitFor();
    await page.getByTestId('usage-chart').locator('canvas').waitFor();
    console.log(`statistics page drawn in ${Date.now() - started} ms (30 days)`);
    assert.ok((await painted(page, 'words-chart')) > 1000);
    assert.ok((await painted(page, 'usage-chart')) > 1000);
    await page.getByTestId('words-summary').getByText(/目标 2,000 · 连续 \d+ 天/).waitFor();

    const year = Date.now();
    const yearRead = page.waitForResponse((r) => r.url().endsWith('/api/invoke/usage_summary'));
    await page.getByRole('button', { name: '365 天' }).click();
    await yearRead;
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=usage-chart] .u-legend .u-series').length >= 11);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    console.log(`switched to 365 days in ${Date.now() - year} ms`);
    const legend = await page.getByTestId('usage-chart').locator('.u-legend').textContent();
    for (const label of ['章节生成', '一致性检查', '建立记忆', '全书摘要']) assert.ok(legend.includes(label), legend);
    assert.match(await page.getByTestId('words-chart').locator('.u-legend').textContent(), /目标/);
    await page.getByRole('combobox', { name: '用量指标' }).selectOption('cost');
    await page.getByTestId('usage-summary').getByText(/费用 ¥/).waitFor();
    assert.ok((await painted(page, 'usage-chart')) > 1000);
    await page.getByRole('table', { name: '按模型统计' }).getByText('local-model').waitFor();
    await shot(page, 'stats-1280x720');
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.waitForTimeout(300);
    await shot(page, 'stats-1440x900');
    await page.setViewportSize({ width: 1080, height: 680 });
    await page.waitForTimeout(300);
    await shot(page, 'stats-1080x680');
    // The writing room folds its chapter list to a rail at this size.
    await page.setViewportSize({ width: 1280, height: 720 });

    // Both exports: a header and a row per day (and kind).
    const [wordsFile] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出 CSV' }).first().click()]);
    const wordsText = readFileSync(await wordsFile.path(), 'utf8');
    assert.ok(wordsText.startsWith('\uFEFF日期,书,字数\r\n'), wordsText.slice(0, 40));
    assert.ok(wordsText.includes(`${days[0]},雪夜行,1500`));
    const [usageFile] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出 CSV' }).nth(1).click()]);
    const usageText = readFileSync(await usageFile.path(), 'utf8');
    assert.equal(usageText.trim().split('\r\n').length, 1 + usage.length);

    // The chapter list's footer shows today's words against the goal.
    await page.getByRole('combobox', { name: '选择项目' }).selectOption({ label: '雪夜行' });
    await page.getByTestId('daily-goal').getByText(/今日 [\d,]+ \/ 2,000 字/).waitFor();
    await page.getByRole('progressbar', { name: '今日目标进度' }).waitFor();
    assert.deepEqual(errors, []);
  });
});
