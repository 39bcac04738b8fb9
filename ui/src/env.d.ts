/// <reference types="vite/client" />

declare module "virtual:frame-script" {
  export const FRAME_SCRIPT: string;
  export const FRAME_SCRIPT_HASH: string;
}

// Host of the update server the build was configured with, or "—".
declare const __UPDATE_HOST__: string;
