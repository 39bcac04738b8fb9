// Medians of repeated runs, gathered into one JSON file per run of the
// benchmarks (OSTRAKON_BENCH_OUT, else build/bench/ui_bench.json).
import { mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { dirname, resolve } from "node:path";

export interface Figure {
  name: string;
  median_ms: number;
  runs: number;
  extra?: Record<string, unknown>;
}

export async function measure(name: string, runs: number, once: () => Promise<void>, warmup = 2): Promise<Figure> {
  for (let i = 0; i < warmup; i++) await once();
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await once();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const mid = Math.floor(times.length / 2);
  const median = times.length % 2 ? times[mid]! : (times[mid - 1]! + times[mid]!) / 2;
  return { name, median_ms: Math.round(median * 100) / 100, runs };
}

export function record(figures: Figure[]): void {
  const out = process.env.OSTRAKON_BENCH_OUT ?? resolve(import.meta.dirname, "../../build/bench/ui_bench.json");
  mkdirSync(dirname(out), { recursive: true });
  const held: Record<string, Figure> = existsSync(out) ? (JSON.parse(readFileSync(out, "utf8")) as { benchmarks: Figure[] }).benchmarks.reduce((m, f) => ({ ...m, [f.name]: f }), {}) : {};
  for (const f of figures) {
    held[f.name] = f;
    console.log(`${f.name}: median ${f.median_ms} ms over ${f.runs} runs${f.extra ? " " + JSON.stringify(f.extra) : ""}`);
  }
  writeFileSync(out, JSON.stringify({ benchmarks: Object.values(held) }, null, 2) + "\n");
}

/** The process's proportional set size in kB (Linux), or null. */
export function pssKb(): number | null {
  try {
    const line = readFileSync("/proc/self/smaps_rollup", "utf8").split("\n").find((l) => l.startsWith("Pss:"));
    const m = line && /(\d+)/.exec(line);
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}
