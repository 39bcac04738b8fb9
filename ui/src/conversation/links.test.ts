import { expect, test } from "vitest";
import { describeLink, linkRoute, saveName } from "./links";

const p40 = "/" + "a".repeat(39);
const p41 = "/" + "a".repeat(40);

test.each([
  ["https://example.com/", { host: "example.com", path: "", insecure: false, punycode: false }],
  ["https://example.com/?q=1", { host: "example.com", path: "?…", insecure: false, punycode: false }],
  ["https://example.com/#top", { host: "example.com", path: "?…", insecure: false, punycode: false }],
  ["http://example.com/a", { host: "example.com", path: "/a", insecure: true, punycode: false }],
  ["https://xn--80ak6aa92e.com/", { host: "xn--80ak6aa92e.com", path: "", insecure: false, punycode: true }],
  ["https://mail.xn--p1ai/", { host: "mail.xn--p1ai", path: "", insecure: false, punycode: true }],
  ["https://axn--b.com/", { host: "axn--b.com", path: "", insecure: false, punycode: false }],
  ["https://example.com/%D0%BF%D1%83%D1%82%D1%8C", { host: "example.com", path: "/путь", insecure: false, punycode: false }],
  [`https://e.com${p40}`, { host: "e.com", path: p40, insecure: false, punycode: false }],
  [`https://e.com${p41}?x`, { host: "e.com", path: p41.slice(0, 40) + "…?…", insecure: false, punycode: false }],
  ["https://e.com/%E0%A4%A", { host: "https://e.com/%E0%A4%A", path: "", insecure: false, punycode: false }],
  ["not a url", { host: "not a url", path: "", insecure: false, punycode: false }],
])("describeLink(%j)", (href, want) => expect(describeLink(href)).toEqual(want));

test.each([
  ["mailto:a@x.io", "mail"],
  ["https://x.io", "confirm"],
  ["http://x.io", "confirm"],
  ["javascript:alert(1)", "ignore"],
  ["tel:+7000", "ignore"],
  ["HTTPS://x.io", "ignore"],
  ["//x.io/a", "ignore"],
  ["data:text/html,x", "ignore"],
])("a frame link %j goes to %s", (href, route) => expect(linkRoute(href)).toBe(route));

test.each([
  ["report.pdf", "report.pdf"],
  ["../../.bashrc", ".bashrc"],
  ["C:\\Users\\x\\evil.exe", "evil.exe"],
  ["/etc/passwd", "passwd"],
  ["..", "attachment"],
  ["", "attachment"],
])("the save dialog suggests %j as %j", (name, shown) => expect(saveName(name)).toBe(shown));
