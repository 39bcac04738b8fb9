export const AVATAR_TYPES = ["image/png", "image/jpeg", "image/webp"] as const;
export const AVATAR_MAX_BYTES = 5_242_880;

/** A refused avatar file; the message is the dictionary key to show. */
export class AvatarFileError extends Error {
  constructor(key: string) {
    super(key);
    this.name = "AvatarFileError";
  }
}

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(file);
  });
}

/** The picked file's bytes as base64, once its type and size pass. */
export async function readAvatarFile(file: File): Promise<string> {
  if (!(AVATAR_TYPES as readonly string[]).includes(file.type)) throw new AvatarFileError("settings.account.avatarBadType");
  if (file.size > AVATAR_MAX_BYTES) throw new AvatarFileError("settings.account.avatarTooLarge");
  const url = await readAsDataUrl(file);
  const comma = url.indexOf(",");
  return comma < 0 ? url : url.slice(comma + 1);
}
