import type { AccountInput } from "../bridge/types";

export interface OnboardingForm {
  email: string;
  password: string;
  imapHost: string;
  imapPort: string;
  imapSecurity: string;
  smtpHost: string;
  smtpPort: string;
  smtpSecurity: string;
  login: string;
  displayName: string;
}

export const INITIAL_FORM: OnboardingForm = {
  email: "",
  password: "",
  imapHost: "",
  imapPort: "993",
  imapSecurity: "ssl",
  smtpHost: "",
  smtpPort: "587",
  smtpSecurity: "starttls",
  login: "",
  displayName: "",
};

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** One local part, one at sign, a domain with a dot; no blanks anywhere. */
export function looksLikeAddress(text: string): boolean {
  return ADDRESS.test(text);
}

/** A port field's number; `fallback` when it holds no number or zero. */
export function portOr(text: string, fallback: number): number {
  const n = Number(text.trim() === "" ? NaN : text);
  return Number.isNaN(n) || n === 0 ? fallback : n;
}

export function localPart(email: string): string {
  const at = email.indexOf("@");
  return at < 0 ? email : email.slice(0, at);
}

export function toAccountInput(form: OnboardingForm, pin: string | null = null): AccountInput {
  const email = form.email.trim();
  return {
    email,
    displayName: form.displayName.trim() || localPart(email),
    password: form.password,
    imapHost: form.imapHost.trim(),
    imapPort: portOr(form.imapPort, 993),
    imapSecurity: form.imapSecurity,
    smtpHost: form.smtpHost.trim(),
    smtpPort: portOr(form.smtpPort, 587),
    smtpSecurity: form.smtpSecurity,
    login: form.login.trim(),
    selfAliases: [],
    pinnedCertSha256: pin,
  };
}

/** "ab12cd" → "AB:12:CD", for comparing a certificate by eye. */
export function formatFingerprint(hex: string): string {
  const pairs: string[] = [];
  for (let i = 0; i < hex.length; i += 2) pairs.push(hex.slice(i, i + 2).toUpperCase());
  return pairs.join(":");
}
