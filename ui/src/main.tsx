import { FRAME_SCRIPT_HASH } from "virtual:frame-script";
document.getElementById("root")!.textContent = FRAME_SCRIPT_HASH;
