import { invoke } from "./ipc";

/** Hands a URL to the system's default application. */
export async function openUrl(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}
