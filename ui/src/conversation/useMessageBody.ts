// The body an expanded card shows: the one the page already has for the
// message as it is now (from the conversation's opening read, or an earlier
// expansion), else read from the engine on each expansion. A body is kept
// with whether it was asked for with remote images: the frame's policy and
// the blocked-images note follow the body on screen, not the wish, so a
// fetch that fails or is still on its way leaves the note (and its button)
// in place.
import { useEffect, useRef, useState } from "react";
import { backend } from "../bridge/backend";
import type { Message, MessageBody } from "../bridge/types";
import { cachedBody, keepBody } from "./bodyCache";

export interface ShownBody {
  body: MessageBody;
  images: boolean;
}

/** Mounted while the card is expanded. */
export function useMessageBody(message: Message, allowRemoteImages: boolean, local: boolean) {
  const [shown, setShown] = useState<ShownBody | null>(() => {
    if (local) return null;
    const body = cachedBody(message, allowRemoteImages);
    return body ? { body, images: allowRemoteImages } : null;
  });
  // Presses of Show images; each one asks for the body again, also when
  // the images were already allowed for the correspondent.
  const [presses, setPresses] = useState(0);
  const lastPress = useRef(0);
  const [askingImages, setAskingImages] = useState(false);
  const generation = useRef(0);

  useEffect(() => {
    if (local) return;
    // A press counts for the fetch it starts; an expansion or a change of
    // the correspondent's choice forgets it.
    const pressed = presses !== lastPress.current;
    lastPress.current = presses;
    const images = allowRemoteImages || pressed;
    const requests = generation;
    const mine = ++requests.current;
    setAskingImages(pressed);
    const known = pressed ? undefined : cachedBody(message, images);
    if (known) {
      setShown((s) => (s?.body === known && s.images === images ? s : { body: known, images }));
      setAskingImages(false);
      return;
    }
    backend.getMessageBody(message.id, images).then(
      (b) => {
        if (mine !== requests.current) return;
        keepBody(message, images, b);
        setShown({ body: b, images });
        setAskingImages(false);
      },
      () => {
        /* an earlier body stays */
        if (mine === requests.current) setAskingImages(false);
      },
    );
    return () => {
      requests.current++;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- asks again per expansion, image choice, press or message; the listed fields only decide whether the kept body still holds
  }, [allowRemoteImages, message.id, local, presses]);

  return { shown, askingImages, showImages: () => setPresses((n) => n + 1) };
}
