// Bodies built to be costly to lay out, shared by the window tests and the
// window benchmark: sender name → body part. Each is a few bytes repeated;
// the message frame shares its web process with the whole interface, so a
// body whose layout takes seconds holds every screen for as long.
import type { Part } from "./mail";

const html = (body: string): Part => ({ type: "text/html; charset=utf-8", body });
const plain = (body: string): Part => ({ type: "text/plain; charset=utf-8", body });

export const STRUCTURE_SHAPES: [string, Part][] = [
  // Structure: ten thousand tables inside the innermost cell of a deep nest
  // once kept the web process busy for minutes.
  ["Nested Tables", html("<table><tr><td>".repeat(20000) + '<img alt="end">')],
  ["Nested Lists", html("<ul><li>".repeat(20000) + "end")],
  ["Nested Quotes", html("<blockquote>".repeat(20000) + "end")],
  ["Nested Formatting", html("<b><i><u>".repeat(50000) + "end")],
  ["Nested Divs", html("<div>".repeat(200000) + "end")],
  ["Flat Cells", html("<table><tr>" + "<td></td>".repeat(100000) + "</tr></table>end")],
  ["Wide Bottom", html("<table><tr><td>".repeat(300) + "<table><tr><td>x</td></tr></table>".repeat(10000))],
  ["Many Rows", html("<table>" + ("<tr>" + "<td>cell</td>".repeat(20) + "</tr>").repeat(10000) + "</table>")],
  ["Tables Beside Tables", html("<table><tr><td>".repeat(1000) + ("<table>" + ("<tr>" + "<td>x</td>".repeat(3) + "</tr>").repeat(3) + "</table>").repeat(10000))],
  ["Inline Images", html('<img src="cid:x">'.repeat(100000))],
];

export const TEXT_SHAPES: [string, Part][] = [
  // Text without a place to break a line: the cost grows with the square
  // of the run's length.
  ["Word 2MB", html("x".repeat(2_000_000))],
  ["Plain Word 1MB", plain("y".repeat(1_000_000))],
  ["Long Lines", plain(("z".repeat(100) + "\n").repeat(20000))],
  // The same run hidden in other forms: words tied by no-break spaces, a
  // link's text, preformatted text.
  ["Tied Words", html("word&nbsp;".repeat(200000))],
  ["Long Link", html('<a href="https://a.example/">' + "l".repeat(500_000) + "</a>")],
  ["Long Pre", html("<pre>" + "p".repeat(1_000_000) + "</pre>")],
];

export const BODY_SHAPES: [string, Part][] = [...STRUCTURE_SHAPES, ...TEXT_SHAPES];

// Shorter runs of the same kind, for the benchmark's curve of the cost
// against the length.
export const SHORTER_WORDS: [string, Part][] = [
  ["Word 1MB", html("x".repeat(1_000_000))],
  ["Word 500KB", html("x".repeat(500_000))],
  ["Word 250KB", html("x".repeat(250_000))],
];

// A run of a hundred thousand letters, each in an inline element of its
// own: the web view lays it out for minutes even with its places to break,
// so only the benchmark times it (once), and the window tests leave
// it out until the frame's layout no longer holds the page.
export const SLOW_SHAPES: [string, Part][] = [["Letters In Spans", html("<span>q</span>".repeat(100000))]];

export const NEIGHBOUR = "Plain Neighbour";
export const NEIGHBOUR_BODY = html("<p>An ordinary letter.</p>");
