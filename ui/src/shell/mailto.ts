// mailto: links as the composer's prefill.
export interface MailPrefill {
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  body: string;
}

// Each maximal run of %XX escapes decodes as UTF-8 as a whole; a run that
// is not valid UTF-8 stays as written, and "+" stays "+".
function decode(text: string): string {
  return text.replace(/(?:%[0-9A-Fa-f]{2})+/g, (run) => {
    try {
      return decodeURIComponent(run);
    } catch {
      return run;
    }
  });
}

function addresses(value: string): string[] {
  return decode(value)
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

function unique(list: string[]): string[] {
  const seen = new Set<string>();
  return list.filter((a) => {
    const k = a.toLowerCase();
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

export function parseMailto(url: string): MailPrefill | null {
  const colon = url.indexOf(":");
  if (colon < 0 || url.slice(0, colon).toLowerCase() !== "mailto") return null;
  const rest = url.slice(colon + 1);
  const q = rest.indexOf("?");
  const recipients = q < 0 ? rest : rest.slice(0, q);
  const query = q < 0 ? "" : rest.slice(q + 1);
  const out: MailPrefill = { to: addresses(recipients), cc: [], bcc: [], subject: "", body: "" };
  for (const piece of query.split("&")) {
    if (piece === "") continue;
    const eq = piece.indexOf("=");
    const key = (eq < 0 ? piece : piece.slice(0, eq)).toLowerCase();
    const value = eq < 0 ? "" : piece.slice(eq + 1);
    if (key === "to" || key === "cc" || key === "bcc") out[key].push(...addresses(value));
    else if (key === "subject" || key === "body") out[key] = decode(value);
  }
  out.to = unique(out.to);
  out.cc = unique(out.cc);
  out.bcc = unique(out.bcc);
  return out;
}
