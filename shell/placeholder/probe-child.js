// A frame that is not the top frame tries the channel with no token and with
// a guessed one, and asks for a command that changes state.
(async () => {
  const frame = window.frameElement ? "same" : "sandboxed";
  const seen = [];
  seen.push(typeof window.__ostrakon === "undefined" ? "nobridge" : "bridge");
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ostrakon;
  if (!handler) {
    seen.push("nohandler");
  } else {
    for (const token of ["", "0".repeat(64)]) {
      try {
        const r = await handler.postMessage(token + JSON.stringify(["rename_identity", { identityId: "x", name: "y" }]));
        seen.push("answered:" + r);
      } catch (error) {
        seen.push("refused");
      }
    }
  }
  window.parent.postMessage({ frame, result: seen.join(",") }, "*");
})();
