/// <reference types="vite/client" />

declare module "virtual:frame-script" {
  export const FRAME_SCRIPT: string;
  export const FRAME_SCRIPT_HASH: string;
}
