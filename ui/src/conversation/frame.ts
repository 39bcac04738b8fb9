// The document of a message frame. The policy meta comes first in the head,
// so it binds everything after it; the only script is ours, admitted by hash.
import { FRAME_SCRIPT, FRAME_SCRIPT_HASH } from "virtual:frame-script";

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

export function buildFrameDocument(html: string, opts: { showImages: boolean; theme: FrameTheme; readingSize: string }): string {
  return (
    "<!DOCTYPE html><html><head>" +
    `<meta http-equiv="Content-Security-Policy" content="${framePolicy(opts.showImages)}">` +
    `<meta name="color-scheme" content="${opts.theme}">` +
    '<base target="_blank">' +
    `<style>${frameStyle(opts.theme, opts.readingSize)}</style>` +
    `</head><body>${html}<script>${FRAME_SCRIPT}</script></body></html>`
  );
}
