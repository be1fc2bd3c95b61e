// The page's import graph by area (app, shared, each feature): which area
// imports which and through how many files, type-only imports counted as
// imports, and the cycles among areas and among files. Tests are left out:
// they may reach across areas to set a screen up.
//
//   node scripts/import_graph.mjs          the table and the cycles
//   node scripts/import_graph.mjs --check  exit 1 on any cycle
import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', 'src');
const exts = ['.ts', '.tsx', '/index.ts', '/index.tsx'];

function walk(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, out);
    else if (/\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) && !p.includes(`${path.sep}test${path.sep}`)) out.push(p);
  }
  return out;
}

function resolve(from, target) {
  if (!target.startsWith('.')) return null;
  const base = path.resolve(path.dirname(from), target);
  for (const cand of [base, ...exts.map((x) => base + x)]) {
    if (fs.existsSync(cand) && fs.statSync(cand).isFile()) return cand;
  }
  return null;
}

/** app, shared, features/<name>, or the file's own name at the top. */
export function areaOf(file) {
  const rel = path.relative(root, file).split(path.sep);
  if (rel[0] === 'features') return `features/${rel[1]}`;
  return rel.length > 1 ? rel[0] : 'main';
}

const files = walk(root);
const edges = new Map(); // file -> Set(file)
for (const f of files) {
  const info = ts.preProcessFile(fs.readFileSync(f, 'utf8'), true, true);
  const to = new Set();
  for (const imp of info.importedFiles) {
    const r = resolve(f, imp.fileName);
    if (r && /\.tsx?$/.test(r) && !/\.test\.tsx?$/.test(r)) to.add(r);
  }
  edges.set(f, to);
}

// Area edges with the number of importing files behind each.
const areaEdges = new Map();
for (const [f, to] of edges) {
  const a = areaOf(f);
  for (const t of to) {
    const b = areaOf(t);
    if (a === b) continue;
    const key = `${a} -> ${b}`;
    if (!areaEdges.has(key)) areaEdges.set(key, new Set());
    areaEdges.get(key).add(path.relative(root, f));
  }
}

// Strongly connected components (Tarjan) of a graph given as Map(node -> Set(node)).
function cycles(graph) {
  let index = 0;
  const idx = new Map(), low = new Map(), on = new Set(), stack = [], out = [];
  const visit = (v) => {
    idx.set(v, index); low.set(v, index); index++;
    stack.push(v); on.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!idx.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
      else if (on.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
    }
    if (low.get(v) === idx.get(v)) {
      const comp = [];
      let w;
      do { w = stack.pop(); on.delete(w); comp.push(w); } while (w !== v);
      if (comp.length > 1 || (graph.get(v) ?? new Set()).has(v)) out.push(comp);
    }
  };
  for (const v of graph.keys()) if (!idx.has(v)) visit(v);
  return out;
}

const areaGraph = new Map();
for (const key of areaEdges.keys()) {
  const [a, b] = key.split(' -> ');
  if (!areaGraph.has(a)) areaGraph.set(a, new Set());
  areaGraph.get(a).add(b);
}
const areaCycles = cycles(areaGraph);
const fileCycles = cycles(edges);

const featureToFeature = [...areaEdges.keys()].filter((k) => /^features\/\S+ -> features\//.test(k));
const sharedToFeature = [...areaEdges.keys()].filter((k) => /^shared -> features\//.test(k));

console.log(`files: ${files.length}`);
console.log('area imports (importing files):');
for (const key of [...areaEdges.keys()].sort()) console.log(`  ${key}  (${areaEdges.get(key).size})`);
console.log(`feature -> other feature: ${featureToFeature.length}`);
console.log(`shared -> feature: ${sharedToFeature.length}`);
console.log(`area cycles: ${areaCycles.length}`);
for (const c of areaCycles) console.log(`  ${c.sort().join(', ')}`);
console.log(`file cycles: ${fileCycles.length}`);
for (const c of fileCycles) console.log(`  ${c.map((f) => path.relative(root, f)).sort().join(', ')}`);
if (process.argv.includes('--check') && (areaCycles.length || fileCycles.length)) process.exit(1);
