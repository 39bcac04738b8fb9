// What the link dialog shows of a link before it leaves the application.
export interface LinkDescription {
  host: string;
  path: string;
  insecure: boolean;
  punycode: boolean;
}

const MAX_PATH = 40;

export function describeLink(href: string): LinkDescription {
  try {
    const url = new URL(href);
    let path = url.pathname === "/" ? "" : decodeURIComponent(url.pathname);
    if ([...path].length > MAX_PATH) path = [...path].slice(0, MAX_PATH).join("") + "…";
    if (url.search !== "" || url.hash !== "") path += "?…";
    return {
      host: url.hostname || href,
      path,
      insecure: url.protocol === "http:",
      punycode: url.hostname.split(".").some((label) => label.startsWith("xn--")),
    };
  } catch {
    return { host: href, path: "", insecure: false, punycode: false };
  }
}

export type LinkRoute = "mail" | "confirm" | "ignore";

/** Where a link the frame reports goes: only mail and web links leave. */
export function linkRoute(href: string): LinkRoute {
  if (href.startsWith("mailto:")) return "mail";
  if (href.startsWith("http://") || href.startsWith("https://")) return "confirm";
  return "ignore";
}

/** The default name of a saved attachment: a sender's name never picks the folder. */
export function saveName(filename: string): string {
  const last = filename.split(/[/\\]/u).filter((p) => p !== "" && p !== "." && p !== "..").pop();
  return last ?? "attachment";
}
