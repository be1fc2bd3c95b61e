// Benchmark: the core's side of the first book open after the program
// starts, on the 2,000-chapter book — `list_chapter_heads` as the first
// command after a start (its word counts kept in the file), and the same
// while the page's start-up backup is being written. Medians of five starts.
//
//   QN_BIN=… QN_BOOK_TOOL=…/large_book_data node bench/first_list_bench.mjs
import { spawnSync } from 'node:child_process';
import { startCore } from '../e2e/harness.mjs';
if (!process.env.QN_BOOK_TOOL) throw new Error('QN_BOOK_TOOL names the large_book_data program');
let core = await startCore();
const made = spawnSync(process.env.QN_BOOK_TOOL, [core.dataDir], { encoding: 'utf8' });
const { projectId } = JSON.parse(made.stdout.trim().split('\n').pop());
const time = async (cmd, args) => { const t0 = performance.now(); await core.invoke(cmd, args); return performance.now() - t0; };
await time('list_chapter_heads', { projectId });
const cold = [], withBackup = [];
for (let i = 0; i < 5; i++) {
  await core.stop({ keepData: true });
  core = await startCore({ home: core.home });
  cold.push(await time('list_chapter_heads', { projectId }));
  await core.stop({ keepData: true });
  core = await startCore({ home: core.home });
  await new Promise((r) => setTimeout(r, 1100));
  const b = core.invoke('backup_database', {});
  await new Promise((r) => setTimeout(r, 5));
  withBackup.push(await time('list_chapter_heads', { projectId }));
  await b;
}
const med = (xs) => [...xs].sort((a, b) => a - b)[2].toFixed(0);
console.log(`list_chapter_heads, first after a start: median ${med(cold)} ms [${cold.map((x) => x.toFixed(0))}]; with the start-up backup running: median ${med(withBackup)} ms [${withBackup.map((x) => x.toFixed(0))}]`);
await core.stop();
