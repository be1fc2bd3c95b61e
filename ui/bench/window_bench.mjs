// Benchmark: the program's own window (WebKitGTK) — start to the first
// frame of the home page (target ≤ 500 ms), and the resident memory of the
// whole program (core + WebKit's web and network processes) with the
// 2,000-chapter book open in the workbench, beside the core serving a
// chromium tab of the same page. Needs a display (xvfb-run) and
// WebKitWebDriver; not a test: it prints figures.
//
//   xvfb-run -a -s '-screen 0 1920x1080x24' env QN_BOOK_TOOL=…/large_book_data node bench/window_bench.mjs
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { startBrowser, startCore } from '../e2e/harness.mjs';
import { dismissWelcome } from '../e2e/workbench_support.mjs';
import { alive, eventually, makeHome, servingPid, sleep, startWindow } from '../e2e/native/webdriver.mjs';

const tool = process.env.QN_BOOK_TOOL;
if (!tool) throw new Error('QN_BOOK_TOOL names the large_book_data program');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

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
{
  const home = makeHome();
  const times = [];
  const toPage = [];  // process start → the web view starts loading the page
  try {
    for (let round = 0; round < 6; round++) {
      const w = await startWindow(home);
      const [navigated, painted] = await eventually(
        () => w.exec("const m = performance.getEntriesByName('qn-home-painted')[0]; return m ? [performance.timeOrigin, performance.timeOrigin + m.startTime] : 0"),
        30000,
        'home page painted',
      );
      const pid = servingPid(home);
      const started = processStartMs(pid);
      times.push(painted - started);
      toPage.push(navigated - started);
      await w.end();
      await eventually(async () => !alive(pid), 10000, 'program ended');
    }
  } finally {
    home.remove();
  }
  console.log(`load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')} on ${(await import('node:os')).cpus().length} cores`);
  console.log(`start of the process → first paint of the home page (native window): first start ${times[0].toFixed(0)} ms; later starts median ${median(times.slice(1)).toFixed(0)} ms, all ${times.map((t) => t.toFixed(0)).join(', ')} (target ≤ 500 ms)`);
  console.log(`  of which process start → page load begins (core start, GTK, WebKit's web process): median ${median(toPage).toFixed(0)} ms; page load → first paint: median ${median(times.map((t, i) => t - toPage[i])).toFixed(0)} ms`);
}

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
    await eventually(() => w.exec('return document.querySelectorAll(\'[data-testid="chapter-row"]\').length >= 2000'), 240000, '2,000 rows');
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
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="chapter-row"]').length >= 2000, null, { timeout: 240000 });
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
