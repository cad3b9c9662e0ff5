// Lays out flex trees with the peer library and prints every node's box.
//
// Input (stdin), one JSON object: {"cases": [{"scale": s, "owner": [w, h,
// direction], "tree": node}]}; an owner size of null is unbounded. A node is
// {"s": style, "c": [children], "m": [naturalWidth, naturalHeight]}; "m"
// gives it the measure callback that tests/UI/FlexPeer.h also implements.
// Output (stdout): {"results": [[[left, top, width, height], ...] per case]},
// the nodes in pre-order, positions relative to the parent.
import { Yoga, build } from './tree.mjs';
import { readFileSync } from 'node:fs';

const input = JSON.parse(readFileSync(0, 'utf8'));

function collect(node, out) {
  const l = node.getComputedLayout();
  out.push([l.left, l.top, l.width, l.height]);
  for (let i = 0; i < node.getChildCount(); i++) collect(node.getChild(i), out);
}

const results = [];
for (const c of input.cases) {
  const config = Yoga.Config.create();
  config.setUseWebDefaults(false);
  config.setErrata(Yoga.ERRATA_NONE);
  config.setPointScaleFactor(c.scale ?? 1);
  const root = build(config, c.tree);
  const [w, h, dir] = c.owner;
  root.calculateLayout(w ?? undefined, h ?? undefined, dir ?? Yoga.DIRECTION_LTR);
  const boxes = [];
  collect(root, boxes);
  results.push(boxes);
  root.freeRecursive();
}
process.stdout.write(JSON.stringify({ results }));
