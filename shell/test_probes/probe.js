// Test builds only: drives the bridge from the page and reports what it saw
// in the title, one "probe {json}" per stage, for the window tests to read.
const bridge = window.__ostrakon;
const report = {};

const settle = (promise) =>
  promise.then(
    (value) => ({ ok: value }),
    (error) => ({ err: typeof error === "string" ? error : "not a string: " + String(error) }));
const later = (ms) => new Promise((r) => setTimeout(r, ms));

// What the child frames managed through the channel without the token.
const seen = {};
const frames = new Promise((resolve) => {
  window.addEventListener("message", (e) => {
    if (!e.data || !e.data.frame) return;
    seen[e.data.frame] = e.data.result;
    if (seen.same && seen.sandboxed) resolve(seen);
  });
});

// A sandboxed frame given its document inline, as message frames are; its
// one script is admitted by the hash the policy carries.
const childScript = await (await fetch("/probe-child.js")).text();
const sandboxed = document.createElement("iframe");
sandboxed.sandbox = "allow-scripts";
sandboxed.srcdoc = `<!doctype html><script>${childScript}</script>`;
document.body.append(sandboxed);
// The launch token, when the test gave the window a known one: handed to
// the sandboxed frame as a message document could be handed it.
const stolen = new URLSearchParams(location.search).get("stolen");
if (stolen) {
  const handOver = setInterval(() => sandboxed.contentWindow.postMessage({ stolen }, "*"), 200);
  frames.then(() => clearInterval(handOver));
}

report.frozen = Object.isFrozen(bridge) && Reflect.deleteProperty(window, "__ostrakon") === false;
report.version = await settle(bridge.invoke("app_version", {}));
report.unknown = await settle(bridge.invoke("no_such_command", {}));
report.missing = await settle(bridge.invoke("list_folders", {}));
report.accounts = await settle(
  bridge.invoke("list_accounts", {}).then((list) => list.map((a) => `${a.id} ${a.email}`)));
report.opener = await settle(bridge.invoke("plugin:opener|open_url", { url: "tel:123" }));
report.startUrls = await settle(bridge.invoke("plugin:deep-link|get_current", {}));
report.open = await settle(bridge.invoke("plugin:dialog|open", { options: { multiple: true } }));
report.save = await settle(bridge.invoke("plugin:dialog|save", { options: { title: "x" } }));
// With the token in hand, a dialog call whose arguments are not JSON: an
// error answer, and the window goes on.
if (stolen) {
  const bad = await fetch("/bridge", {
    method: "POST",
    headers: { "X-Ostrakon-Token": stolen },
    body: "plugin:dialog|open\n{",
  });
  report.badDialog = bad.status;
}

// The module's MIME type, and an unknown path served the entry page.
const self = await fetch("/probe.js");
report.moduleType = self.headers.get("content-type");
report.csp = self.headers.get("content-security-policy");
report.fallback =
  (await (await fetch("/settings")).text()) === (await (await fetch("/index.html")).text());

// An engine change reaches a listener as "core://event".
const changed = new Promise((resolve) => {
  const stop = bridge.listen("core://event", (event) => {
    if (event.type === "accountsChanged") {
      stop();
      resolve(true);
    }
  });
});
report.rename = await settle(bridge.invoke("rename_identity", { identityId: "I-C1", name: "Анна" }));
report.accountsChanged = await Promise.race([changed, later(20000).then(() => false)]);

// Nothing navigates away from the interface: not the top frame (the report
// below never comes when it does), not a child, not a new window.
report.popup = window.open("https://example.org/", "_blank") === null;
window.location.href = "https://example.org/";
const wanderer = document.getElementById("wanderer");
wanderer.contentWindow.location.href = "https://example.org/";
await later(1500);
try {
  report.childStayed = wanderer.contentWindow.location.href.startsWith("ostrakon://app/");
} catch (e) {
  report.childStayed = false;
}

report.frames = await Promise.race([frames, later(10000).then(() => seen)]);
// None of the frames' renames ran.
report.identityName = await bridge.invoke("list_identities", {}).then(
  (list) => (list.find((i) => i.id === "I-C1") || {}).name,
  (e) => "failed: " + e);
report.stored = localStorage.getItem("probe");
localStorage.setItem("probe", "kept");

// Links opened while running arrive as an event.
bridge.listen("deep-link:opened", (urls) => {
  document.title = "probe-link " + JSON.stringify(urls);
});
document.title = "probe " + JSON.stringify(report);
