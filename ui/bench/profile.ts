// A CPU profile around part of a benchmark, written when
// OSTRAKON_BENCH_PROFILE names a folder (open it in any .cpuprofile viewer).
import { writeFileSync, mkdirSync } from "node:fs";
import { Session } from "node:inspector/promises";
import { join } from "node:path";

export async function profiled<T>(name: string, work: () => Promise<T>): Promise<T> {
  const dir = process.env.OSTRAKON_BENCH_PROFILE;
  if (!dir) return work();
  const session = new Session();
  session.connect();
  await session.post("Profiler.enable");
  await session.post("Profiler.setSamplingInterval", { interval: 200 });
  await session.post("Profiler.start");
  try {
    return await work();
  } finally {
    const { profile } = await session.post("Profiler.stop");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `${name.replace(/[^\w.-]+/g, "_")}.cpuprofile`), JSON.stringify(profile));
    session.disconnect();
  }
}
