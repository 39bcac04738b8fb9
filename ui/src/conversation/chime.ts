// Two short tones when a message leaves. One audio context for the whole
// application, made on first use; without a sound device nothing plays.
type Ctx = AudioContext;
let ctx: Ctx | null = null;

function context(): Ctx | null {
  if (ctx) return ctx;
  const Make = (globalThis as { AudioContext?: new () => Ctx }).AudioContext;
  if (!Make) return null;
  try {
    ctx = new Make();
  } catch {
    return null;
  }
  return ctx;
}

function tone(c: Ctx, freq: number, start: number, length: number, peak: number): void {
  const osc = c.createOscillator();
  const gain = c.createGain();
  osc.type = "sine";
  osc.frequency.value = freq;
  gain.gain.setValueAtTime(0.0001, start);
  gain.gain.exponentialRampToValueAtTime(peak, start + 0.012);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + length);
  osc.connect(gain).connect(c.destination);
  osc.start(start);
  osc.stop(start + length + 0.03);
}

export function playSentChime(): void {
  try {
    const c = context();
    if (!c) return;
    if (c.state === "suspended") void c.resume().catch(() => {});
    const now = c.currentTime;
    tone(c, 587, now, 0.08, 0.045);
    tone(c, 880, now + 0.06, 0.12, 0.05);
  } catch {
    /* no sound */
  }
}
