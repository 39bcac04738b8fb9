// Collects what each child frame managed through the channel.
const results = {};
window.addEventListener("message", (e) => {
  results[e.data.frame] = e.data.result;
  if (Object.keys(results).length === 2) {
    document.title = `probe same=${results.same} sandboxed=${results.sandboxed}`;
  }
});
