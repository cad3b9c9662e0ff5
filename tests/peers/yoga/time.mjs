// Times the peer library's layout of trees for bench/flex_layout, inside
// node, so its start-up and the building of the trees are not counted.
//
// Input (stdin), one JSON object: {"runs": n, "trees": [{"owner": [w, h],
// "leaf": i, "widths": [a, b], "tree": node}]}, nodes in the format of
// tree.mjs; leaf is a node's index in pre-order.
// For each tree, two medians of n timed runs of calculateLayout, in
// milliseconds of the process's CPU time: "full", a freshly built tree laid out whole; "relayout", the
// same tree laid out again after the leaf's width changed (the tree gives it
// width a; the runs set b, a, b, ...).
// Output (stdout): {"results": [{"full": ms, "relayout": ms}, ...]}.
import { Yoga, build } from './tree.mjs';
import { readFileSync } from 'node:fs';

const input = JSON.parse(readFileSync(0, 'utf8'));
const runs = input.runs ?? 7;
const warmups = 5;

// CPU time from start, in milliseconds.
function cpuSince(start) {
  const used = process.cpuUsage(start);
  return (used.user + used.system) / 1000;
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

function nodeAt(root, index) {
  let count = 0;
  let found = null;
  const walk = (node) => {
    if (found) return;
    if (count++ === index) {
      found = node;
      return;
    }
    for (let i = 0; i < node.getChildCount() && !found; i++) walk(node.getChild(i));
  };
  walk(root);
  return found;
}

const config = Yoga.Config.create();
config.setUseWebDefaults(false);
config.setErrata(Yoga.ERRATA_NONE);
config.setPointScaleFactor(1);

const results = [];
for (const t of input.trees) {
  const [w, h] = t.owner;
  const full = [];
  for (let r = 0; r < warmups + runs; r++) {
    const root = build(config, t.tree);
    const start = process.cpuUsage();
    root.calculateLayout(w, h, Yoga.DIRECTION_LTR);
    const took = cpuSince(start);
    if (r >= warmups) full.push(took);
    root.freeRecursive();
  }
  const root = build(config, t.tree);
  root.calculateLayout(w, h, Yoga.DIRECTION_LTR);
  const leaf = nodeAt(root, t.leaf);
  const relayout = [];
  for (let r = 0; r < warmups + runs; r++) {
    leaf.setWidth(t.widths[(r + 1) % 2]);
    const start = process.cpuUsage();
    root.calculateLayout(w, h, Yoga.DIRECTION_LTR);
    const took = cpuSince(start);
    if (r >= warmups) relayout.push(took);
  }
  root.freeRecursive();
  results.push({ full: median(full), relayout: median(relayout) });
}
process.stdout.write(JSON.stringify({ results }));
