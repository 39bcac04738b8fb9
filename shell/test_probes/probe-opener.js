// Test builds only: hands each `url` of the page's query to the opener, in
// order, and reports in the title what each call answered.
const bridge = window.__ostrakon;
const answers = [];
for (const url of new URLSearchParams(location.search).getAll("url")) {
  answers.push(
    await bridge.invoke("plugin:opener|open_url", { url }).then(
      (value) => ({ ok: value }),
      (error) => ({ err: String(error) })));
}
document.title = "opener " + JSON.stringify(answers);
