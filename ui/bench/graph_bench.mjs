// Benchmark of the characters page with a large cast: 300 characters (60
// main, 240 secondary) and 600 relationships, against the real quillnest in
// headless chromium. Measures, over several runs, the time from opening the
// page to the graph drawn (main characters only, then with every character
// after ticking "显示次要角色"), and the main-thread work of each pointer
// step while a bubble is dragged. Run: node ui/bench/graph_bench.mjs (QN_BIN / QUILLNEST_UI_DIR as
// for the browser tests).
import { dismissWelcome } from '../e2e/bible_support.mjs';
import { startBrowser, startCore } from '../e2e/harness.mjs';

const MAIN = 60;
const TOTAL = 300;
const RELS = 600;
const RUNS = 5;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

const core = await startCore();
const browser = await startBrowser();
try {
  const { id: pid } = await core.invoke('create_project', { title: '大群像' });
  const ids = [];
  for (let i = 0; i < TOTAL; i++) {
    const c = await core.invoke('upsert_character', {
      item: { project_id: pid, name: `角色${String(i).padStart(3, '0')}`, role_type: i < MAIN ? 'protagonist' : 'supporting' },
    });
    ids.push(c.id);
  }
  // Deterministic pseudo-random pairs; a quarter of them between main characters.
  let seed = 7;
  const rnd = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
  const types = ['师徒', '仇敌', '同盟', '暗恋', '兄弟', '主仆', '旧识'];
  for (let r = 0; r < RELS; r++) {
    const a = r % 4 === 0 ? rnd(MAIN) : rnd(TOTAL);
    let b = r % 4 === 0 ? rnd(MAIN) : rnd(TOTAL);
    if (b === a) b = (a + 1) % TOTAL;
    await core.invoke('upsert_relationship', {
      item: { project_id: pid, character_a_id: ids[a], character_b_id: ids[b], relation_type: types[r % types.length], status: '', history_notes: '' },
    });
  }

  const page = await browser.context.newPage();
  await page.goto(core.url);
  await page.getByText('我的作品').waitFor({ timeout: 20000 });
  await dismissWelcome(page);
  await page.getByRole('combobox', { name: '选择项目' }).selectOption({ label: '大群像' });
  await page.getByRole('combobox', { name: '选择项目' }).locator('option:checked').filter({ hasText: '大群像' }).waitFor({ state: 'attached' });

  const openMain = [];
  const openAll = [];
  for (let run = 0; run < RUNS; run++) {
    await page.goto(`${core.origin}/#/world`);
    await page.getByRole('heading', { name: '世界观设定' }).waitFor();
    const t0 = Date.now();
    await page.goto(`${core.origin}/#/characters`);
    await page.waitForFunction((n) => document.querySelectorAll('.react-flow__node').length === n && document.querySelector('.react-flow__edge'), MAIN, { timeout: 20000, polling: 'raf' });
    openMain.push(Date.now() - t0);
    const t1 = Date.now();
    await page.getByRole('checkbox', { name: /显示次要角色/ }).check();
    await page.waitForFunction((n) => document.querySelectorAll('.react-flow__node').length === n, TOTAL, { timeout: 20000, polling: 'raf' });
    openAll.push(Date.now() - t1);
  }

  // Work per drag step with every character drawn. A frame interval cannot
  // fall below the display's refresh interval, so instead each pointer move
  // is sent on its own, the page is left to finish two frames, and the
  // renderer's main-thread busy time over that span (Chrome's TaskDuration:
  // script, style, layout, paint recording) is read through the DevTools
  // protocol. The same pointer path with the button up (hover only) gives
  // the floor of this measuring loop itself.
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'timeTicks' });
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
  const STEPS = 80;
  // One drag of the first bubble: the hover walk (button up) first, then the
  // same walk with the button down.
  const measureDrag = async () => {
    const node = page.locator('.react-flow__node').first();
    const box = await node.boundingBox();
    const x0 = box.x + box.width / 2;
    const y0 = box.y + box.height / 2;
    const walk = async () => {
      const out = { task: [], script: [] };
      for (let i = 1; i <= STEPS; i++) {
        const before = await metrics();
        await page.mouse.move(x0 + (i % 40) * 4, y0 + Math.floor(i / 40) * 20);
        await settle();
        const after = await metrics();
        out.task.push((after.TaskDuration - before.TaskDuration) * 1000);
        out.script.push((after.ScriptDuration - before.ScriptDuration) * 1000);
      }
      return out;
    };
    await page.mouse.move(x0, y0);
    await settle();
    const hover = await walk();
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    await page.mouse.move(x0 + 2, y0 + 2);
    await settle();
    const drag = await walk();
    await page.mouse.up();
    await settle();
    return { hover, drag };
  };
  const all = await measureDrag();
  // The page as it opens: main characters only.
  await page.getByRole('checkbox', { name: /显示次要角色/ }).uncheck();
  await page.waitForFunction((n) => document.querySelectorAll('.react-flow__node').length === n, MAIN, { timeout: 20000, polling: 'raf' });
  const mainOnly = await measureDrag();
  const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];
  const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, p90 ${p90(xs).toFixed(1)} ms`;
  console.log(`characters page, ${TOTAL} characters (${MAIN} main), ${RELS} relationships, ${RUNS} runs`);
  console.log(`open to graph shown (main only):      median ${median(openMain)} ms  runs ${openMain.join(' ')}`);
  console.log(`tick "显示次要角色" to all ${TOTAL} drawn: median ${median(openAll)} ms  runs ${openAll.join(' ')}`);
  for (const [label, m] of [
    [`all ${TOTAL} drawn`, all],
    [`main characters only (as the page opens)`, mainOnly],
  ]) {
    console.log(`main-thread work per pointer step (${STEPS} steps, each with two frames), ${label}:`);
    console.log(`  dragging a bubble: ${fmt(m.drag.task)}  (script ${fmt(m.drag.script)})`);
    console.log(`  hover, button up:  ${fmt(m.hover.task)}  (script ${fmt(m.hover.script)})`);
    console.log(`  drag − hover median: ${(median(m.drag.task) - median(m.hover.task)).toFixed(1)} ms`);
  }
} finally {
  await browser.close();
  await core.stop();
}
