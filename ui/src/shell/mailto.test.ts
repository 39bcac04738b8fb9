import { expect, test } from "vitest";
import { parseMailto } from "./mailto";

const empty = { to: [], cc: [], bcc: [], subject: "", body: "" };

test.each([
  ["mailto:anna@example.com", { ...empty, to: ["anna@example.com"] }],
  [
    "mailto:anna@example.com,Bob@Example.com?to=bob@example.com&cc=anna@example.com",
    { ...empty, to: ["anna@example.com", "Bob@Example.com"], cc: ["anna@example.com"] },
  ],
  ["MAILTO:a@b.ru?subject=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82%20%D0%BC%D0%B8%D1%80", { ...empty, to: ["a@b.ru"], subject: "Привет мир" }],
  ["mailto:?subject=Hi", { ...empty, subject: "Hi" }],
  ["mailto:", empty],
  ["mailto:a@b.ru?subject=a+b", { ...empty, to: ["a@b.ru"], subject: "a+b" }],
  ["mailto:a@b.ru?subject=%FF%FE%20ok%E2%82", { ...empty, to: ["a@b.ru"], subject: "%FF%FE%20ok%E2%82" }],
  ["mailto:a@b.ru?subject=100%25%20sure%2", { ...empty, to: ["a@b.ru"], subject: "100% sure%2" }],
  ["mailto:a@b.ru?subject=50%zz", { ...empty, to: ["a@b.ru"], subject: "50%zz" }],
  ["mailto:%20a@b.ru%20,%20,,c@d.ru", { ...empty, to: ["a@b.ru", "c@d.ru"] }],
  ["mailto:a@b.ru?Subject=first&SUBJECT=second&body=line%0Anext", { ...empty, to: ["a@b.ru"], subject: "second", body: "line\nnext" }],
  ["mailto:a@b.ru?&&cc&bcc=x@y.ru,X@Y.ru&attach=/etc/passwd&body", { ...empty, to: ["a@b.ru"], bcc: ["x@y.ru"] }],
  ["mailto:a@b.ru?subject=a=b", { ...empty, to: ["a@b.ru"], subject: "a=b" }],
])("%s", (url, prefill) => expect(parseMailto(url)).toEqual(prefill));

test.each(["anna@example.com", "http://example.com/?to=a@b.ru", "mailt:a@b.ru", "", " mailto:a@b.ru", "javascript:alert(1)"])(
  "%j is not a mail link",
  (url) => expect(parseMailto(url)).toBeNull(),
);
