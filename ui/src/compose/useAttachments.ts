import { useState } from "react";
import { backend } from "../bridge/backend";
import { useLang } from "../i18n/LangProvider";
import { useBreakpoint } from "../layout/useBreakpoint";
import { openFileDialog } from "../platform/dialog";
import { failureText } from "../platform/ipc";
import { useToast } from "../shell/ToastProvider";
import { MAX_ATTACHMENT_BYTES, MAX_ATTACHMENTS, type NewAttachment } from "./draft";
import { useLatest } from "../hooks/useLatest";

// The file dialog's title is one of the texts the interface keeps in Russian
// whatever its language.
const PICKER_TITLE = "Выберите файлы";

export type PickerMode = "image" | "document";

const overLimits = (files: readonly NewAttachment[]) =>
  files.length > MAX_ATTACHMENTS || files.reduce((n, f) => n + f.size, 0) > MAX_ATTACHMENT_BYTES;

/**
 * The message's new attachments: picked through the file dialog (a narrow
 * window asks first whether a photo or a file is wanted), carried over from
 * a forwarded message, removed one by one. What would pass the limits is
 * refused with a toast. `touch` marks the person's own changes.
 */
export function useAttachments(touch: () => void) {
  const { t } = useLang();
  const toast = useToast();
  const breakpoint = useBreakpoint();
  const [attachments, setAttachments] = useState<NewAttachment[]>([]);
  const [sourceSheet, setSourceSheet] = useState(false);
  const attachmentsNow = useLatest(attachments);

  const pickFiles = async (pickerMode?: PickerMode) => {
    let paths: string[];
    try {
      paths = await openFileDialog({ multiple: true, title: PICKER_TITLE, pickerMode });
    } catch {
      return;
    }
    const read = await Promise.allSettled(paths.map((p) => backend.readAttachment(p)));
    const files: NewAttachment[] = [];
    for (const r of read) {
      if (r.status === "fulfilled") files.push(r.value);
      else {
        const detail = failureText(r.reason);
        toast.show({ text: t("compose.attachmentReadFailed") + (detail ? `: ${detail}` : "") });
      }
    }
    if (files.length === 0) return;
    if (overLimits([...attachments, ...files])) {
      toast.show({ text: t("compose.attachmentsLimit") });
      return;
    }
    touch();
    setAttachments((l) => [...l, ...files]);
  };

  /**
   * A forward carries the source's own files (not the images its text
   * shows), downloaded first when this machine does not hold them yet,
   * as new attachments the person can remove. What would pass the limits
   * stays behind, with the limit's toast.
   */
  const forward = async (sourceId: string, alive: () => boolean) => {
    const listed = (await backend.getMessageBody(sourceId, false)).attachments.filter((a) => !a.inline);
    const files: NewAttachment[] = [];
    let total = 0;
    let overLimit = false;
    for (const a of listed) {
      let file: NewAttachment;
      try {
        file = await backend.readAttachment(await backend.fetchAttachment(a.id));
      } catch (e) {
        const detail = failureText(e);
        if (alive()) toast.show({ text: `${t("compose.attachmentReadFailed")}: ${a.filename}${detail ? ` (${detail})` : ""}` });
        continue;
      }
      if (files.length + 1 > MAX_ATTACHMENTS || total + file.size > MAX_ATTACHMENT_BYTES) {
        overLimit = true;
        continue;
      }
      total += file.size;
      files.push({ ...file, filename: a.filename, mimeType: a.mime || file.mimeType });
    }
    if (!alive()) return;
    if (overLimit) toast.show({ text: t("compose.attachmentsLimit") });
    if (files.length === 0) return;
    // Files the person attached meanwhile come after the forwarded ones,
    // unless together they pass the limits.
    const all = [...files, ...attachmentsNow.current];
    if (overLimits(all)) {
      toast.show({ text: t("compose.attachmentsLimit") });
      return;
    }
    setAttachments(all);
  };

  return {
    attachments,
    forward,
    remove: (index: number) => {
      touch();
      setAttachments((l) => l.filter((_, j) => j !== index));
    },
    /** The attach button. */
    attach: () => {
      if (breakpoint === "desktop") void pickFiles();
      else setSourceSheet(true);
    },
    sourceSheet,
    closeSheet: () => setSourceSheet(false),
    pickFrom: (pickerMode: PickerMode) => {
      setSourceSheet(false);
      void pickFiles(pickerMode);
    },
  };
}
