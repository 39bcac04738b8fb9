// A message body in its own sandboxed document: scripts only (ours, by
// hash), no same-origin access, so the page's channel is out of its reach.
// Only two messages come back, and only from this frame's own window.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { useLang } from "../i18n/LangProvider";
import { useTheme } from "../layout/ThemeProvider";
import { failureText } from "../platform/ipc";
import { openUrl } from "../platform/opener";
import { useToast } from "../shell/ToastProvider";
import { keepHeight, knownHeight } from "./bodyCache";
import { buildFrameDocument } from "./frame";
import { LinkConfirm } from "./LinkConfirm";
import { linkRoute } from "./links";

export const FRAME_START_PX = 60;

/**
 * `heightKey` names the message shown: a frame opened again for the same
 * document starts at the height it reported last, so the timeline lays out
 * once instead of growing with it.
 */
export function MessageFrame({ html, showImages, heightKey }: { html: string; showImages: boolean; heightKey?: string | undefined }) {
  const { t } = useLang();
  const toast = useToast();
  const { resolved, readingSize } = useTheme();
  const frame = useRef<HTMLIFrameElement>(null);
  const known = heightKey === undefined ? undefined : `${heightKey}|${showImages}|${resolved}|${readingSize}|${html.length}`;
  const knownRef = useRef(known);
  knownRef.current = known;
  const [height, setHeight] = useState(() => (known === undefined ? undefined : knownHeight(known)) ?? FRAME_START_PX);
  const [confirm, setConfirm] = useState<string | null>(null);
  const doc = useMemo(() => buildFrameDocument(html, { showImages, theme: resolved, readingSize }), [html, showImages, resolved, readingSize]);
  // Every document goes into a frame element of its own. WebKit may drop a
  // srcdoc set on a frame shortly after the one before it (a body that
  // comes back at once after Show images), and the frame then keeps the
  // earlier document for good. The height carries over until the new
  // document reports its own.
  const version = useRef({ doc, n: 0 });
  if (version.current.doc !== doc) version.current = { doc, n: version.current.n + 1 };

  const open = async (href: string) => {
    try {
      await openUrl(href);
    } catch (e) {
      const detail = failureText(e);
      toast.show({ text: t("messageBody.openLinkFailed") + (detail ? `: ${detail}` : "") });
    }
  };
  const openRef = useRef(open);
  openRef.current = open;

  // Listening from the commit on: the frame's document may run its script
  // and report its height before passive effects run on a busy machine, and
  // a report missed leaves the frame at its starting height for good.
  useLayoutEffect(() => {
    const onMessage = (e: MessageEvent) => {
      const own = frame.current?.contentWindow;
      if (!own || e.source !== own) return;
      const data: unknown = e.data;
      if (typeof data !== "object" || data === null) return;
      const m = data as { type?: unknown; height?: unknown; href?: unknown };
      if (m.type === "ostrakon:height" && typeof m.height === "number" && Number.isFinite(m.height)) {
        const next = Math.max(0, m.height) + 4;
        setHeight(next);
        if (knownRef.current !== undefined) keepHeight(knownRef.current, next);
      } else if (m.type === "ostrakon:link" && typeof m.href === "string") {
        const route = linkRoute(m.href);
        if (route === "mail") void openRef.current(m.href);
        else if (route === "confirm") setConfirm(m.href);
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  return (
    <>
      <iframe
        key={version.current.n}
        ref={frame}
        className="message-frame"
        sandbox="allow-scripts"
        title={t("messageBody.title")}
        srcDoc={doc}
        style={{ border: 0, width: "100%", height, background: "transparent" }}
      />
      {confirm && (
        <LinkConfirm
          href={confirm}
          onCancel={() => setConfirm(null)}
          onOpen={() => {
            const href = confirm;
            setConfirm(null);
            void open(href);
          }}
        />
      )}
    </>
  );
}
