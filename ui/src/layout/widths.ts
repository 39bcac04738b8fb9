// The desktop columns' widths and the splitters' arithmetic.
import { readLocalNumber, writeLocal } from "../platform/storage";

export const RAIL_DEFAULT = 240;
export const RAIL_MIN = 180;
export const RAIL_MAX = 360;
export const RAIL_MINI = 60;
export const RAIL_COLLAPSE_BELOW = 150;
export const LIST_DEFAULT = 340;
export const LIST_MIN = 260;
export const LIST_MAX = 520;
export const CONVERSATION_MIN = 360;
export const CONTAINER_FALLBACK = 1280;

export const RAIL_KEY = "ostrakon.railW";
export const LIST_KEY = "ostrakon.listW";

/** The minimum wins when the room left is smaller than it. */
export function clamp(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), Math.max(min, max));
}

export type RailDrag = { collapse: true } | { collapse: false; width: number };

export function railDrag(start: number, d: number, container: number, list: number): RailDrag {
  const t = start + d;
  if (t < RAIL_COLLAPSE_BELOW) return { collapse: true };
  return { collapse: false, width: clamp(t, RAIL_MIN, Math.min(RAIL_MAX, container - list - CONVERSATION_MIN)) };
}

export function listDrag(start: number, d: number, container: number, rail: number): number {
  return clamp(start + d, LIST_MIN, Math.min(LIST_MAX, container - rail - CONVERSATION_MIN));
}

export function storedWidth(key: string, fallback: number): number {
  return readLocalNumber(key) ?? fallback;
}

export function storeWidth(key: string, width: number): void {
  writeLocal(key, String(width));
}
