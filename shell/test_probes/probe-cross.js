// Test builds only: the bridge under crossing traffic. A first load fires
// calls (large answers among them) and reloads at once, leaving them in
// flight. Then each round waits through a quiet spell while the event poll
// waits, and a burst of calls with large arguments crosses the events it
// causes. Last, one large answer. Reports "cross round N", then
// "cross done {json}", and keeps calling until the window is closed.
const bridge = window.__ostrakon;
const params = new URLSearchParams(location.search);
const rounds = Number(params.get("rounds") || "3");
const quietMs = Number(params.get("quiet") || "11000");
const burst = Number(params.get("burst") || "100");
const pad = "x".repeat(Number(params.get("pad") || "200000"));
const large = Number(params.get("large") || "0");
const later = (ms) => new Promise((r) => setTimeout(r, ms));

if (!sessionStorage.getItem("cross-reloaded")) {
  sessionStorage.setItem("cross-reloaded", "1");
  for (let i = 0; i < 10; ++i) bridge.invoke("test:answer_of", { bytes: 5_000_000 }).catch(() => {});
  for (let i = 0; i < 50; ++i) bridge.invoke("list_accounts", {}).catch(() => {});
  location.reload();
} else {
  let events = 0;
  const errors = [];
  bridge.listen("core://event", () => {
    events++;
  });
  for (let round = 0; round < rounds; ++round) {
    await later(quietMs);
    const calls = [];
    for (let i = 0; i < burst; ++i) {
      calls.push(bridge.invoke(i % 2 ? "list_accounts" : "app_version", { pad: pad + i }));
      if (i % 10 === 0) {
        calls.push(bridge.invoke("rename_identity", { identityId: "I-C1", name: "R" + round + "." + i }));
      }
    }
    for (const c of calls) await c.catch((e) => errors.push(String(e)));
    document.title = "cross round " + round;
  }
  let largeLength = null;
  if (large > 0) {
    largeLength = await bridge.invoke("test:answer_of", { bytes: large }).then(
      (text) => (text.length === large && text[0] === "x" && text[large - 1] === "x" ? text.length : "garbled"),
      (e) => "failed: " + String(e));
  }
  const notACall = await bridge.invoke("", {}).then(() => "answered", (e) => String(e));
  document.title = "cross done " + JSON.stringify({ events, errors: errors.slice(0, 3), largeLength, notACall });
  // Calls in flight whenever the window is told to quit.
  setInterval(() => bridge.invoke("list_accounts", {}).catch(() => {}), 5);
}
