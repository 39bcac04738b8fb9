// Test builds only: times bridge calls from the page, one after another,
// and reports in the title, per command, the milliseconds per call of each
// sample. The page's clock may be coarse (a millisecond), so one sample is
// the mean of a short run of calls.
const bridge = window.__ostrakon;
const params = new URLSearchParams(location.search);
const samples = Number(params.get("samples") || "50");
const run = Number(params.get("run") || "10");
const timings = {};
for (const name of params.getAll("command")) {
  // A few calls first, so the timed ones meet warm code paths.
  for (let i = 0; i < run; ++i) await bridge.invoke(name, {});
  const took = [];
  for (let s = 0; s < samples; ++s) {
    const start = performance.now();
    for (let i = 0; i < run; ++i) await bridge.invoke(name, {});
    took.push((performance.now() - start) / run);
  }
  timings[name] = took;
}
document.title = "bench " + JSON.stringify(timings);
