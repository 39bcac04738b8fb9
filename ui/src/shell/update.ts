export const LAST_CHECK_KEY = "ostrakon.update.lastCheck";
export const DISMISSED_KEY = "ostrakon.update.dismissed";
export const CHECK_EVERY_MS = 86_400_000;

/** A check is due with no usable last time, one in the future, or one a day old. */
export function updateCheckDue(lastCheck: string | null, now: number): boolean {
  if (lastCheck === null || lastCheck.trim() === "") return true;
  const last = Number(lastCheck);
  if (!Number.isFinite(last)) return true;
  return last > now || now - last >= CHECK_EVERY_MS;
}
