// Benchmark: the program's own window (WebKitGTK) — start to the first
// frame of the home page (target ≤ 500 ms), and the resident memory of the
// whole program (core + WebKit's web and network processes) with the
// 2,000-chapter book open in the workbench, beside the core serving a
// chromium tab of the same page. Needs a display (xvfb-run) and
// WebKitWebDriver; not a test: it prints figures.
//
//   xvfb-run -a -s '-screen 0 1920x1080x24' env QN_BOOK_TOOL=…/large_book_data node bench/window_bench.mjs
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { quillnestBin, startBrowser, startCore } from '../e2e/harness.mjs';
import { dismissWelcome } from '../e2e/workbench_support.mjs';
import { alive, eventually, makeHome, servingPid, sleep, startWindow } from '../e2e/native/webdriver.mjs';

const tool = process.env.QN_BOOK_TOOL;
if (!tool) throw new Error('QN_BOOK_TOOL names the large_book_data program');
const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : NaN);

// Resident and proportional memory (kB) of the processes whose pid is in `pids`.
function memoryOf(pids) {
  let rss = 0;
  let pss = 0;
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return { rss, pss, n: pids.length };
}

function allProcesses() {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const cmd = readFileSync(`/proc/${d}/cmdline`, 'utf8').replaceAll('\0', ' ');
      out.push({ pid: Number(d), ppid, cmd });
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

function withDescendants(root) {
  const procs = allProcesses();
  const pids = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of procs) {
      if (pids.has(p.ppid) && !pids.has(p.pid)) {
        pids.add(p.pid);
        grew = true;
      }
    }
  }
  return [...pids];
}

// When the process started (ms since the epoch), from its start tick and
// the machine's uptime (10 ms resolution).
function processStartMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const hz = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - startTicks / hz) * 1000;
}

const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;

// 1. Start to first paint of the home page, cold (fresh data folder) and warm.
// The program traces its own steps (QUILLNEST_TRACE_START) to the driver's
// log; their medians show where the time goes. QN_BENCH_ROUNDS sets the
// number of starts; QN_BENCH_ONLY=start leaves out the memory figures.
// QN_BENCH_BEFORE_BIN (and QN_BENCH_BEFORE_UI, its page) names an earlier
// build: its starts alternate with this build's, so that both meet the
// same machine load and their ratio holds even on a busy machine.
async function startFigures(name, binary, uiDir) {
  const home = makeHome();
  home.env.QUILLNEST_TRACE_START = '1';
  if (uiDir) home.env.QUILLNEST_UI_DIR = uiDir;
  return { name, binary, home, times: [], shelf: [], toPage: [], steps: new Map(), page: null, phases: new Map() };
}

async function startRound(v) {
  const w = await startWindow(v.home, [], v.binary);
  // The home page is drawn before the boot has read the books; its shelf
  // follows (a page without the shelf's mark drew both at once).
  const [navigated, painted, page, shelfAt] = await eventually(
    () => w.exec(`const m = performance.getEntriesByName('qn-home-painted')[0];
      if (!m) return 0;
      const shelf = performance.getEntriesByName('qn-shelf-painted')[0];
      if (!shelf && performance.now() - m.startTime < 3000) return 0;
      const n = performance.getEntriesByType('navigation')[0];
      const calls = performance.getEntriesByType('resource').filter((r) => r.startTime < m.startTime)
        .map((r) => [r.name.split('/').pop(), r.startTime, r.responseEnd]);
      return [performance.timeOrigin, performance.timeOrigin + m.startTime,
        { html: n.responseEnd, domReady: n.domContentLoadedEventEnd, calls },
        performance.timeOrigin + (shelf ?? m).startTime];`),
    30000,
    'home page painted',
  );
  const pid = servingPid(v.home);
  const started = processStartMs(pid);
  v.times.push(painted - started);
  v.shelf.push(shelfAt - started);
  v.toPage.push(navigated - started);
  v.page = { ...page, painted: painted - navigated };
  // The page's own phases in every start (the last start alone is too
  // noisy on a shared machine to compare two builds by).
  const firstCall = page.calls.find(([name]) => !/\.(js|css)$/.test(name));
  for (const [phase, ms] of [
    ['html received', page.html],
    ['DOM ready', page.domReady],
    ['first bridge call sent', firstCall?.[1]],
    ['home page painted', painted - navigated],
  ]) {
    if (ms === undefined) continue;
    if (!v.phases.has(phase)) v.phases.set(phase, []);
    v.phases.get(phase).push(ms);
  }
  for (const [, ms, step] of w.log().matchAll(/^\[start\] \+([\d.]+) (.+)$/gm)) {
    if (!v.steps.has(step)) v.steps.set(step, []);
    v.steps.get(step).push(Number(ms));
  }
  await w.end();
  await eventually(async () => !alive(pid), 10000, 'program ended');
}

{
  const rounds = Number(process.env.QN_BENCH_ROUNDS ?? 6);
  const variants = [await startFigures('this build', undefined, undefined)];
  // QN_BENCH_ENV="NAME=value …": set for this build's starts only (to try a setting).
  for (const kv of (process.env.QN_BENCH_ENV ?? '').split(' ').filter(Boolean)) {
    const at = kv.indexOf('=');
    variants[0].home.env[kv.slice(0, at)] = kv.slice(at + 1);
  }
  if (process.env.QN_BENCH_BEFORE_BIN) {
    variants.unshift(await startFigures('before', process.env.QN_BENCH_BEFORE_BIN, process.env.QN_BENCH_BEFORE_UI));
  }
  // The floor: a bare WebKitGTK window showing a one-line page (built beside
  // the benchmarks), started once in every round. What no program on this
  // system's WebKitGTK can beat on this machine.
  const floorBin = process.env.QN_BENCH_FLOOR ?? join(dirname(quillnestBin), 'bench', 'webkit_floor');
  const floor = [];
  const load = [];
  try {
    for (let round = 0; round < rounds; round++) {
      for (const v of variants) await startRound(v);
      if (existsSync(floorBin)) {
        const r = spawnSync(floorBin, [], { encoding: 'utf8', timeout: 60000 });
        const ms = /first frame ([\d.]+) ms/.exec(r.stdout)?.[1];
        if (ms === undefined) throw new Error(`${floorBin}: ${r.stderr || r.error}`);
        floor.push(Number(ms));
      }
      load.push(Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]));
    }
  } finally {
    for (const v of variants) v.home.remove();
  }
  console.log(`load average (1 min) during the starts: ${load.map((l) => l.toFixed(2)).join(', ')} on ${(await import('node:os')).cpus().length} cores`);
  for (const v of variants) {
    const { times, toPage, page } = v;
    console.log(`[${v.name}] start of the process → first paint of the home page (native window): first start ${times[0].toFixed(0)} ms; later starts median ${median(times.slice(1)).toFixed(0)} ms, fastest ${Math.min(...times).toFixed(0)} ms; all ${times.map((t) => t.toFixed(0)).join(', ')} (target ≤ 500 ms)`);
    console.log(`  start of the process → the shelf of books drawn: median ${median(v.shelf.slice(1)).toFixed(0)} ms (later starts); all ${v.shelf.map((t) => t.toFixed(0)).join(', ')}`);
    console.log(`  of which process start → page load begins (core start, GTK, WebKit's web process): median ${median(toPage).toFixed(0)} ms; page load → first paint: median ${median(times.map((t, i) => t - toPage[i])).toFixed(0)} ms`);
    console.log('  program steps, median ms since the process began:');
    for (const [step, ms] of v.steps) console.log(`    ${median(ms).toFixed(0).padStart(5)}  ${step}`);
    console.log(`  the page, median ms after navigation start: ${[...v.phases].map(([p, ms]) => `${p} ${median(ms).toFixed(0)}`).join(', ')}`);
    console.log(`  last start's page (ms after navigation start): html ${page.html.toFixed(0)}, DOM ready ${page.domReady.toFixed(0)}, first paint ${page.painted.toFixed(0)}; requests before it:`);
    for (const [name, from, to] of page.calls) console.log(`    ${name}: ${from.toFixed(0)} → ${to.toFixed(0)}`);
  }
  if (floor.length > 0) {
    const ours = variants.at(-1).times;
    console.log(`bare WebKitGTK window, one-line page (${floorBin}): start of the process → first frame median ${median(floor).toFixed(0)} ms, fastest ${Math.min(...floor).toFixed(0)} ms; all ${floor.map((t) => t.toFixed(0)).join(', ')}`);
    console.log(`this build / bare window, median: ${(median(ours) / median(floor)).toFixed(2)}; fastest: ${(Math.min(...ours) / Math.min(...floor)).toFixed(2)}`);
  }
  if (variants.length === 2) {
    // On a busy machine the fastest start is the one least slowed by others.
    for (const [what, f] of [['median', median], ['fastest', (xs) => Math.min(...xs)]]) {
      const [b, a] = variants.map((v) => f(v.times));
      console.log(`this build / before, ${what} start → first paint: ${a.toFixed(0)} / ${b.toFixed(0)} ms = ${(a / b).toFixed(2)}`);
    }
  }
}

if (process.env.QN_BENCH_ONLY === 'start') process.exit(0);

function makeLargeBook(dataDir) {
  const made = spawnSync(tool, [dataDir], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(made.stderr);
}

// 2. Memory with the 2,000-chapter book open in the workbench.
{
  const home = makeHome();
  makeLargeBook(home.dataDir);
  const w = await startWindow(home);
  try {
    const later = await eventually(() => w.button('稍后再说'), 20000, 'welcome').catch(() => null);
    if (later) await w.click(later);
    await w.click(w.waitCss('select[aria-label="选择项目"]'));
    await w.click(w.find('xpath', "//option[normalize-space()='长篇样书']"));
    await eventually(() => w.exec(`return !!document.querySelector('.qn-chapters-head')?.textContent?.includes('章节（2000）') && !!document.querySelector('[data-testid="chapter-row"]')`), 240000, 'the list of 2,000 chapters');
    await sleep(3000);
    const pid = servingPid(home);
    const pids = withDescendants(pid);
    const core = memoryOf([pid]);
    const all = memoryOf(pids);
    console.log(`native window, 2,000-chapter book open: whole program RSS ${mb(all.rss)} (PSS ${mb(all.pss)}) in ${all.n} processes; core alone RSS ${mb(core.rss)}`);
  } finally {
    await w.end();
    home.remove();
  }
}

// 3. The same page in a chromium tab (headless), served by quillnest --no-browser.
{
  const core = await startCore();
  makeLargeBook(core.dataDir);
  const browser = await startBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(core.url);
    await page.getByText('我的作品').waitFor({ timeout: 30000 });
    await dismissWelcome(page);
    await page.getByRole('combobox', { name: '选择项目' }).selectOption({ label: '长篇样书' });
    await page.waitForFunction(() => document.querySelector('.qn-chapters-head')?.textContent?.includes('章节（2000）') && document.querySelector('[data-testid="chapter-row"]'), null, { timeout: 240000 });
    await sleep(3000);
    // This run's chromium only: the processes this script started.
    const procs = new Map(allProcesses().map((p) => [p.pid, p]));
    const chromium = withDescendants(process.pid).filter((pid) => procs.get(pid)?.cmd.includes('chromium'));
    const serving = Number(JSON.parse(readFileSync(`${core.dataDir}/quillnest.lock`, 'utf8')).pid);
    const c = memoryOf(chromium);
    const s = memoryOf([serving]);
    console.log(`chromium tab, same book: chromium RSS ${mb(c.rss)} (PSS ${mb(c.pss)}) in ${c.n} processes + core RSS ${mb(s.rss)} = ${mb(c.rss + s.rss)} (PSS ${mb(c.pss + s.pss)})`);
  } finally {
    await browser.close();
    await core.stop();
  }
}
