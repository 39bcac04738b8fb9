// Medians of repeated runs, gathered into one JSON file per run of the
// benchmarks (OSTRAKON_BENCH_OUT, else build/bench/ui_bench.json), in the
// shape Google Benchmark writes its aggregates so that one reader takes both.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { dirname, resolve } from "node:path";

export interface Figure {
  name: string;
  median_ms: number;
  p95_ms?: number;
  runs: number;
  extra?: Record<string, unknown>;
}

const round = (ms: number) => Math.round(ms * 100) / 100;

/** The median and the 95th percentile (nearest rank) of some times. */
export function summary(times: readonly number[]): { median: number; p95: number } {
  const sorted = [...times].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  const median = sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
  const p95 = sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)]!;
  return { median: round(median), p95: round(p95) };
}

/**
 * Runs `once` warm-up times, then `runs` times. A run that returns a number
 * has measured its own part (the set-up around it not counted); otherwise
 * the whole run is the time.
 */
export async function measure(name: string, runs: number, once: () => Promise<void | number>, warmup = 2): Promise<Figure> {
  for (let i = 0; i < warmup; i++) await once();
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    const own = await once();
    times.push(typeof own === "number" ? own : performance.now() - start);
  }
  const s = summary(times);
  return { name, median_ms: s.median, p95_ms: s.p95, runs };
}

const turn: () => Promise<void> =
  typeof setImmediate === "function" ? () => new Promise((r) => setImmediate(r)) : () => new Promise((r) => setTimeout(r, 0));

/**
 * Waits until `found` holds, letting queued promise work, React's scheduler
 * and the fake engine's replies run between checks; the time it held at is
 * read right after the check that saw it.
 */
export async function until(found: () => unknown, timeoutMs = 30000): Promise<number> {
  const deadline = performance.now() + timeoutMs;
  for (;;) {
    if (found()) return performance.now();
    for (let i = 0; i < 10; i++) await Promise.resolve();
    if (found()) return performance.now();
    if (performance.now() > deadline) throw new Error(`bench: the screen did not appear (${found.toString().slice(0, 160)}); the page reads: ${document.body.textContent?.slice(0, 600)}`);
    await turn();
  }
}

export function record(figures: Figure[]): void {
  const out = process.env.OSTRAKON_BENCH_OUT ?? resolve(import.meta.dirname, "../../build/bench/ui_bench.json");
  mkdirSync(dirname(out), { recursive: true });
  const held: Record<string, Record<string, unknown>> = existsSync(out)
    ? (JSON.parse(readFileSync(out, "utf8")) as { benchmarks: Record<string, unknown>[] }).benchmarks.reduce<Record<string, Record<string, unknown>>>((m, f) => ({ ...m, [String(f.name)]: f }), {})
    : {};
  for (const f of figures) {
    held[f.name] = {
      run_name: f.name,
      run_type: "aggregate",
      aggregate_name: "median",
      iterations: f.runs,
      real_time: f.median_ms,
      cpu_time: f.median_ms,
      time_unit: "ms",
      ...f,
      ...(f.extra ?? {}),
    };
    delete held[f.name]!.extra;
    const p95 = f.p95_ms !== undefined ? `, p95 ${f.p95_ms} ms` : "";
    console.log(`${f.name}: median ${f.median_ms} ms${p95} over ${f.runs} runs${f.extra ? " " + JSON.stringify(f.extra) : ""}`);
  }
  writeFileSync(out, JSON.stringify({ context: { date: new Date().toISOString(), load: loadAverage() }, benchmarks: Object.values(held) }, null, 2) + "\n");
}

function loadAverage(): string | null {
  try {
    return readFileSync("/proc/loadavg", "utf8").trim();
  } catch {
    return null;
  }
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
