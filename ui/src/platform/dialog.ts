// The host's dialog plug-in, loaded only when a dialog is first needed.
import { invoke } from "./ipc";

export interface OpenOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  pickerMode?: string | undefined;
}

/** The chosen paths; none chosen gives []. */
export async function openFileDialog(options: OpenOptions): Promise<string[]> {
  const opts: Record<string, unknown> = { multiple: !!options.multiple, directory: !!options.directory };
  if (options.title !== undefined) opts.title = options.title;
  if (options.pickerMode !== undefined) opts.pickerMode = options.pickerMode;
  const chosen = await invoke<string | string[] | null>("plugin:dialog|open", { options: opts });
  if (chosen === null || chosen === undefined) return [];
  return Array.isArray(chosen) ? chosen : [chosen];
}

export async function saveFileDialog(options: { title?: string; defaultPath?: string }): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options });
}
