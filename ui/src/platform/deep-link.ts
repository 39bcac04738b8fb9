// The host's deep-link plug-in, loaded once at start in its own chunk.
import { invoke, listen, type Unlisten } from "./ipc";

export const DEEP_LINK_EVENT = "deep-link:opened";

/** The URLs the application was started with; none, or a failure, gives []. */
export async function startUrls(): Promise<string[]> {
  try {
    const urls = await invoke<unknown>("plugin:deep-link|get_current");
    return Array.isArray(urls) ? urls.filter((u): u is string => typeof u === "string") : [];
  } catch {
    return [];
  }
}

export function onOpenUrls(handler: (urls: string[]) => void): Promise<Unlisten> {
  return listen<unknown>(DEEP_LINK_EVENT, (payload) => {
    if (Array.isArray(payload)) handler(payload.filter((u): u is string => typeof u === "string"));
  });
}
