// Asks the engine the three things the page shows, through the bridge.
const bridge = window.__ostrakon;

async function show(name) {
  const cell = document.getElementById(name);
  try {
    const value = await bridge.invoke(name, {});
    cell.textContent = JSON.stringify(value, null, 2);
    return `${name}=${JSON.stringify(value)}`;
  } catch (error) {
    cell.textContent = String(error);
    cell.className = "error";
    return `${name}!${error}`;
  }
}

const shown = [];
for (const name of ["app_version", "platform_name", "list_accounts"]) shown.push(await show(name));
document.title = `ostrakon ${shown.join(" ")}`;
