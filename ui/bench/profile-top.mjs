// Self and total time by function of a .cpuprofile: node profile-top.mjs FILE [N]
import { readFileSync } from "node:fs";
const p = JSON.parse(readFileSync(process.argv[2], "utf8"));
const n = Number(process.argv[3] ?? 30);
const byId = new Map(p.nodes.map((x) => [x.id, x]));
const parent = new Map();
for (const x of p.nodes) for (const c of x.children ?? []) parent.set(c, x.id);
const counts = new Map();
for (const s of p.samples) counts.set(s, (counts.get(s) ?? 0) + 1);
const total = p.samples.length;
const label = (x) => `${x.callFrame.functionName || "(anon)"} ${x.callFrame.url.replace(/.*\/(node_modules\/)?/, "")}:${x.callFrame.lineNumber + 1}`;
const self = new Map(), incl = new Map();
for (const [id, c] of counts) {
  const l = label(byId.get(id));
  self.set(l, (self.get(l) ?? 0) + c);
  const seen = new Set();
  for (let cur = id; cur !== undefined; cur = parent.get(cur)) {
    const k = label(byId.get(cur));
    if (seen.has(k)) continue;
    seen.add(k);
    incl.set(k, (incl.get(k) ?? 0) + c);
  }
}
const pct = (c) => ((100 * c) / total).toFixed(1).padStart(5) + "%";
console.log("self:");
for (const [k, c] of [...self].sort((a, b) => b[1] - a[1]).slice(0, n)) console.log(pct(c), k);
console.log("total:");
for (const [k, c] of [...incl].sort((a, b) => b[1] - a[1]).slice(0, n)) console.log(pct(c), k);
