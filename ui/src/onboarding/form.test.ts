import { describe, expect, test } from "vitest";
import { INITIAL_FORM, formatFingerprint, looksLikeAddress, toAccountInput, type OnboardingForm } from "./form";

const form = (over: Partial<OnboardingForm>): OnboardingForm => ({ ...INITIAL_FORM, ...over });

describe("toAccountInput", () => {
  test.each<[string, string, number, number]>([
    ["993", "587", 993, 587],
    ["", "", 993, 587],
    ["abc", "x1", 993, 587],
    ["0", "0", 993, 587],
    ["143", "25", 143, 25],
    ["65536", "1.5", 65536, 1.5],
  ])("ports %j and %j go as %d and %d", (imap, smtp, imapPort, smtpPort) => {
    const input = toAccountInput(form({ imapPort: imap, smtpPort: smtp }));
    expect([input.imapPort, input.smtpPort]).toEqual([imapPort, smtpPort]);
  });

  test.each<[string, string, string]>([
    ["  Анна  ", "anna@example.com", "Анна"],
    ["   ", " anna.b@example.com ", "anna.b"],
    ["", "", ""],
  ])("name %j with address %j gives %j", (displayName, email, name) => {
    expect(toAccountInput(form({ displayName, email })).displayName).toBe(name);
  });

  test("trims hosts and login, keeps the password as typed, pins only when asked", () => {
    const f = form({ email: " a@example.com ", password: "  secret ", imapHost: " mail.example.com ", smtpHost: " smtp.example.com", login: "  " });
    expect(toAccountInput(f)).toEqual({
      email: "a@example.com",
      displayName: "a",
      password: "  secret ",
      imapHost: "mail.example.com",
      imapPort: 993,
      imapSecurity: "ssl",
      smtpHost: "smtp.example.com",
      smtpPort: 587,
      smtpSecurity: "starttls",
      login: "",
      selfAliases: [],
      pinnedCertSha256: null,
    });
    expect(toAccountInput(f, "ab".repeat(32)).pinnedCertSha256).toBe("ab".repeat(32));
  });
});

describe("address test", () => {
  test.each<[string, boolean]>([
    ["anna@example.com", true],
    ["a.b+c@mail.example.co", true],
    ["anna@localhost", false],
    ["anna @example.com", false],
    ["anna@exa mple.com", false],
    ["a@b@example.com", false],
    ["@example.com", false],
    ["anna@example.", false],
    ["", false],
  ])("%j → %s", (text, ok) => expect(looksLikeAddress(text)).toBe(ok));
});

describe("formatFingerprint", () => {
  test.each<[string, string]>([
    ["", ""],
    ["a", "A"],
    ["abc", "AB:C"],
    ["0a1B2c", "0A:1B:2C"],
  ])("%j → %j", (hex, text) => expect(formatFingerprint(hex)).toBe(text));

  test("a SHA-256 gives 32 pairs in 95 characters", () => {
    const text = formatFingerprint("9f".repeat(32));
    expect(text).toHaveLength(95);
    expect(text.split(":")).toHaveLength(32);
  });
});
