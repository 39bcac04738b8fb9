// The document of a message frame. The policy meta comes first in the head,
// so it binds everything after it; the only script is ours, admitted by hash.
import { FRAME_SCRIPT, FRAME_SCRIPT_HASH } from "virtual:frame-script";
import { escapeHtml } from "../compose/draft";

export type FrameTheme = "light" | "dark";

const THEMES: Record<FrameTheme, { text: string; link: string }> = {
  light: { text: "#2b2e36", link: "#3b4c8a" },
  dark: { text: "#c9ccd4", link: "#8ca0e6" },
};

const SIZES: Record<string, number> = { s: 13, m: 15, l: 18 };

export function frameFontPx(readingSize: string): number {
  return SIZES[readingSize] ?? 15;
}

export function framePolicy(showImages: boolean, hash = FRAME_SCRIPT_HASH): string {
  // A message's own inline parts reach the frame as data: URLs (the engine
  // puts them in place of cid: references and drops every other data: or
  // unknown source), so they need no network and show at once; only remote
  // images wait for the user.
  const img = showImages ? "https: data: cid:" : "data: cid:";
  return `default-src 'none'; style-src 'unsafe-inline'; img-src ${img}; font-src 'none'; script-src 'sha256-${hash}'`;
}

export function frameStyle(theme: FrameTheme, readingSize: string): string {
  const c = THEMES[theme];
  return [
    `:root{color-scheme:${theme}}`,
    "html,body{margin:0}",
    `body{font:${frameFontPx(readingSize)}px/1.6 "Golos Text","Inter",system-ui,sans-serif;color:${c.text};padding:2px 0;word-break:break-word;overflow-wrap:anywhere}`,
    "p{margin:0 0 0.8em}",
    `a{color:${c.link}}`,
    "img{max-width:100%;height:auto}",
    "ul,ol{padding-left:1.4em;margin:0 0 0.8em}",
    'h1,h2,h3{font-family:"Golos Text",sans-serif;margin:0 0 0.5em}',
    "pre{font-family:inherit;white-space:pre-wrap;margin:0}",
  ].join("");
}

// A body longer than this comes hidden, and the frame's script moves it
// into view a slice at a time, so that the page around the frame answers
// while it is laid out; a letter this short lays out in a few milliseconds
// and comes whole.
export const HOLD_FROM = 100_000;
export const HELD_ID = "ostrakon-held";

export function buildFrameDocument(html: string, opts: { showImages: boolean; theme: FrameTheme; readingSize: string }): string {
  // The sanitiser drops every id, so no message can name the holder itself.
  const body = html.length > HOLD_FROM ? `<div id="${HELD_ID}" hidden>${html}</div>` : html;
  return (
    "<!DOCTYPE html><html><head>" +
    `<meta http-equiv="Content-Security-Policy" content="${framePolicy(opts.showImages)}">` +
    `<meta name="color-scheme" content="${opts.theme}">` +
    '<base target="_blank">' +
    `<style>${frameStyle(opts.theme, opts.readingSize)}</style>` +
    `</head><body>${body}<script>${FRAME_SCRIPT}</script></body></html>`
  );
}

// A run of text with no place to break a line costs the frame's layout time
// that grows with the square of its length (the engine's sanitiser does the
// same for html bodies): a <wbr> after every MAX_UNBROKEN_RUN characters of
// such a run keeps it linear, and adds no text to read or copy. Spaces, line
// ends and the CJK ideographs and kana are places to break already.
export const MAX_UNBROKEN_RUN = 200;
const UNBROKEN_RUN = new RegExp(`[^ \\t\\n\\r\\f\\u3000-\\u9fff]{${MAX_UNBROKEN_RUN}}(?=[^ \\t\\n\\r\\f\\u3000-\\u9fff])`, "gu");

/** A text body as the frame shows it: preformatted, long runs given places to break. */
export function textBodyHtml(text: string): string {
  let out = "<pre>";
  let from = 0;
  for (const m of text.matchAll(UNBROKEN_RUN)) {
    const end = m.index + m[0].length;
    out += escapeHtml(text.slice(from, end)) + "<wbr>";
    from = end;
  }
  return out + escapeHtml(text.slice(from)) + "</pre>";
}
