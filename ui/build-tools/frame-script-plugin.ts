// The message frame's one script is admitted by its hash, so the text and
// the hash are made here, together, at build time: the page imports both
// from "virtual:frame-script", and the host's policy reads the hash from
// frame-script.sha256 written beside the build folder.
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import type { Plugin } from "vite";

const VIRTUAL_ID = "virtual:frame-script";
const RESOLVED_ID = "\0" + VIRTUAL_ID;

export function frameScriptText(file: string): string {
  // Trailing blanks are not part of the script: the frame document holds the
  // text exactly as hashed.
  return readFileSync(file, "utf8").replace(/\s+$/, "");
}

export function frameScriptHash(text: string): string {
  return createHash("sha256").update(text, "utf8").digest("base64");
}

export function frameScript(options: { file: string; hashFile?: string }): Plugin {
  let outDir = "";
  return {
    name: "ostrakon-frame-script",
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_ID : undefined;
    },
    load(id) {
      if (id !== RESOLVED_ID) return undefined;
      this.addWatchFile(options.file);
      const text = frameScriptText(options.file);
      return (
        `export const FRAME_SCRIPT = ${JSON.stringify(text)};\n` +
        `export const FRAME_SCRIPT_HASH = ${JSON.stringify(frameScriptHash(text))};\n`
      );
    },
    writeBundle() {
      const target = options.hashFile ?? resolve(dirname(outDir), "frame-script.sha256");
      mkdirSync(dirname(target), { recursive: true });
      writeFileSync(target, frameScriptHash(frameScriptText(options.file)) + "\n");
    },
  };
}
