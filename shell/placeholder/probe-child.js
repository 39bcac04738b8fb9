// A frame that is not the top frame tries the channel with no token and with
// a guessed one, and asks for a command that changes state.
(async () => {
  const frame = window.frameElement ? window.frameElement.id : "sandboxed";
  if (frame === "wanderer") return;
  const seen = [];
  seen.push(typeof window.__ostrakon === "undefined" ? "nobridge" : "bridge");
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ostrakon;
  if (!handler) {
    seen.push("nohandler");
  } else {
    for (const token of ["", "0".repeat(64)]) {
      try {
        const r = await handler.postMessage(token + "rename_identity\n" + JSON.stringify({ identityId: "I-C1", name: "x" }));
        seen.push(r === "0bridge: refused" ? "refused" : "answered:" + r);
      } catch (error) {
        seen.push("threw");
      }
    }
  }
  // Again and again: the parent may not be listening yet.
  const result = seen.join(",");
  setInterval(() => window.parent.postMessage({ frame, result }, "*"), 300);
})();
