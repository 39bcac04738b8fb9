import { describe, expect, test } from "vitest";
import { AVATAR_MAX_BYTES, AvatarFileError, readAvatarFile } from "./avatar";

const file = (type: string, size: number, name = "me") => new File([new Uint8Array(size).fill(65)], name, { type });

describe("readAvatarFile", () => {
  test.each<[string, number]>([
    ["image/png", 3],
    ["image/jpeg", AVATAR_MAX_BYTES],
    ["image/webp", 1],
  ])("takes %s of %d bytes as base64", async (type, size) => {
    const b64 = await readAvatarFile(file(type, size));
    expect(atob(b64).length).toBe(size);
    expect(b64).not.toContain(",");
  });

  test.each<[string, number, string]>([
    ["image/gif", 10, "settings.account.avatarBadType"],
    ["", 10, "settings.account.avatarBadType"],
    ["image/svg+xml", 10, "settings.account.avatarBadType"],
    ["image/png", AVATAR_MAX_BYTES + 1, "settings.account.avatarTooLarge"],
  ])("refuses %j of %d bytes with %s", async (type, size, key) => {
    const err = await readAvatarFile(file(type, size)).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(AvatarFileError);
    expect((err as Error).message).toBe(key);
  });
});
