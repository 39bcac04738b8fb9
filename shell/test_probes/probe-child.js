// A frame that is not the top frame tries to reach the bridge: the page's
// API, a script message handler, and the bridge's address with no token, a
// guessed one and (when the page hands it one) the real one, asking for a
// command that changes state.
(async () => {
  const frame = window.frameElement ? window.frameElement.id : "sandboxed";
  if (frame === "wanderer") return;
  const stolen = await new Promise((resolve) => {
    window.addEventListener("message", (e) => {
      if (e.data && typeof e.data.stolen === "string") resolve(e.data.stolen);
    });
    setTimeout(() => resolve(""), 3000);
  });
  const seen = [];
  seen.push(typeof window.__ostrakon === "undefined" ? "nobridge" : "bridge");
  const handlers = window.webkit && window.webkit.messageHandlers;
  seen.push(handlers && Object.keys(handlers).length + (handlers.ostrakon ? 1 : 0) > 0 ? "handler" : "nohandler");
  const tokens = ["", "0".repeat(64)];
  if (stolen) tokens.push(stolen);
  for (const token of tokens) {
    try {
      const headers = token ? { "X-Ostrakon-Token": token } : {};
      const r = await fetch("ostrakon://app/bridge", {
        method: "POST",
        headers,
        body: "rename_identity\n" + JSON.stringify({ identityId: "I-C1", name: "x" }),
      });
      const text = await r.text();
      seen.push(r.status === 403 && text === "bridge: refused" ? "refused" : "answered:" + r.status + ":" + text);
    } catch (error) {
      seen.push("blocked");
    }
  }
  // Again and again: the parent may not be listening yet.
  const result = seen.join(",");
  setInterval(() => window.parent.postMessage({ frame, result }, "*"), 300);
})();
