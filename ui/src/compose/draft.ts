// The composer's form turned into what send and the draft saves take.
import type { ComposerDraft, DraftAttachmentInput } from "../bridge/types";
import { parseAddress, parseAddressList, samePerson, type Recipient } from "./address";

export { formatFileSize } from "../bridge/labels";

export const MAX_ATTACHMENTS = 10;
export const MAX_ATTACHMENT_BYTES = 10 * 1024 * 1024;

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

export function textToHtml(text: string): string {
  if (text.trim() === "") return "";
  return text
    .split(/(?:\r?\n){2,}/)
    .map((piece) => `<p>${escapeHtml(piece).replace(/\r?\n/g, "<br>")}</p>`)
    .join("");
}

export interface NewAttachment extends DraftAttachmentInput {
  size: number;
}

export interface DraftForm {
  mode: string;
  accountId: string;
  alias: string | null;
  recipients: readonly Recipient[];
  toText: string;
  ccText: string;
  subject: string;
  text: string;
  html: string;
  attachments: readonly NewAttachment[];
  inReplyTo: string | null;
  references: readonly string[];
  editedDraftId?: string | undefined;
  replacedDraftId?: string | undefined;
}

export type DraftInputOut = ComposerDraft;

export function buildDraftInput(f: DraftForm): DraftInputOut {
  const to = f.recipients.map((r) => {
    const name = r.name.trim();
    return name === "" ? { address: r.primaryAddress } : { name, address: r.primaryAddress };
  });
  const typed = parseAddress(f.toText);
  if (typed && !f.recipients.some((r) => samePerson(r, { id: typed.address, primaryAddress: typed.address, addresses: [] }))) {
    to.push(typed.name ? { name: typed.name, address: typed.address } : { address: typed.address });
  }
  const cc = parseAddressList(f.ccText).addresses.map((a) => ({ name: a.name, address: a.address }));
  const out: DraftInputOut = {
    accountId: f.accountId,
    to,
    cc,
    subject: f.subject.trim(),
    textBody: f.text,
    htmlBody: f.text.trim() !== "" && f.html.trim() !== "" ? f.html : null,
    attachments: f.attachments.map((a) => ({ ...a })),
    inReplyTo: f.inReplyTo,
    references: [...f.references],
  };
  const replaces = f.mode === "edit" ? f.editedDraftId : f.replacedDraftId;
  if (replaces !== undefined) out.replacesMessageId = replaces;
  if (f.alias) out.fromAddress = f.alias;
  return out;
}
