// The page side of the host channel. The host gives the top frame a frozen
// `window.__ostrakon` with invoke(name, args) and listen(event, handler);
// its launch token stays inside the host's own script. A command's failure
// arrives as its error text and is passed on as that text; anything else
// that goes wrong on the way (no channel, a broken reply) is an Error.
export type Unlisten = () => void;

// What the host's script is trusted to hand over: the answer and the payload
// have the types the caller names (bridge/wire.ts); nothing checks them here.
interface HostChannel {
  invoke<T>(name: string, args: unknown): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): Unlisten;
}

function channel(): HostChannel {
  const ch = (window as unknown as { __ostrakon?: HostChannel }).__ostrakon;
  if (!ch || typeof ch.invoke !== "function" || typeof ch.listen !== "function") {
    throw new Error("ostrakon: the host channel is not available");
  }
  return ch;
}

export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const ch = channel();
  try {
    return await ch.invoke<T>(name, args);
  } catch (e) {
    if (typeof e === "string") throw e;
    throw e instanceof Error ? e : new Error(String(e));
  }
}

// Resolves once the host has taken the listener; the function it gives
// ends the subscription.
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const ch = channel();
  return ch.listen<T>(event, handler);
}

// A subscription whose end can be asked for before it is in place: the end
// is carried out as soon as the listen completes. Failures to subscribe are
// logged, not thrown: nothing waits on them.
export function subscription(pending: Promise<Unlisten>): Unlisten {
  let done = false;
  let unlisten: Unlisten | null = null;
  pending.then(
    (u) => {
      if (done) u();
      else unlisten = u;
    },
    (e) => console.warn("ostrakon: subscribing failed", e),
  );
  return () => {
    if (done) return;
    done = true;
    if (unlisten) {
      const u = unlisten;
      unlisten = null;
      u();
    }
  };
}

// A command failure as the text callers show: the command's own text, or
// the message of an Error.
export function failureText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
