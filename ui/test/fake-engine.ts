// The one fake of the interface tests: the engine behind the page channel.
// It runs the host's own bridge script (taken from shell/host/bridge.cpp)
// against a scripted message handler, so every call goes through the real
// envelope: token, name, newline, JSON arguments; answers "1" + JSON or
// "0" + error text; events as batches answering the script's poll.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const BRIDGE_SOURCE = resolve(import.meta.dirname, "../../shell/host/bridge.cpp");
const POLL = "__events";
const HANDLER = "ostrakon";

function bridgeScript(token: string): string {
  const source = readFileSync(BRIDGE_SOURCE, "utf8");
  const start = source.indexOf('R"JS(');
  const end = source.indexOf(')JS"', start);
  if (start < 0 || end < 0) throw new Error("fake-engine: the bridge script is not in bridge.cpp");
  return source
    .slice(start + 5, end)
    .replace("@TOKEN@", token)
    .replace("@HANDLER@", HANDLER)
    .replace("@POLL@", POLL);
}

export type Reply = unknown | ((args: Record<string, unknown>) => unknown);

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

interface Scripted {
  kind: "value" | "encoded" | "fail" | "break";
  value?: Reply;
  text?: string;
  delayMs?: number;
  once?: boolean;
}

export interface Deferred {
  args: Record<string, unknown>;
  resolve(value?: unknown): void;
  /** Answers with JSON encoded beforehand. */
  resolveEncoded(json: string): void;
  reject(text: string): void;
}

export class FakeEngine {
  readonly calls: Call[] = [];
  private scripts = new Map<string, Scripted[]>();
  private held = new Map<string, Deferred[]>();
  private holding = new Set<string>();
  private pendingPoll: ((answer: string) => void) | null = null;
  private waiting: { event: string; payload: unknown }[] = [];
  readonly token = "f".repeat(64);
  refusedMessages = 0;

  /** Answers `name` with a value (or a function of the arguments). */
  reply(name: string, value: Reply, opts: { delayMs?: number; once?: boolean } = {}): this {
    this.push(name, { kind: "value", value, ...opts });
    return this;
  }

  /**
   * Answers `name` with JSON the caller encoded beforehand (or a function of
   * the arguments giving it), as the engine hands its reply over: nothing is
   * encoded while the page waits.
   */
  replyEncoded(name: string, json: string | ((args: Record<string, unknown>) => string | Promise<string>), opts: { delayMs?: number; once?: boolean } = {}): this {
    this.push(name, { kind: "encoded", value: json, ...opts });
    return this;
  }

  /** Rejects `name` with the engine's error text. */
  fail(name: string, text: string, opts: { delayMs?: number; once?: boolean } = {}): this {
    this.push(name, { kind: "fail", text, ...opts });
    return this;
  }

  /** The channel itself fails for `name` (the script's post rejects with an Error). */
  breakChannel(name: string, message = "channel broke"): this {
    this.push(name, { kind: "break", text: message });
    return this;
  }

  /** Calls of `name` wait until the test settles them, in any order. */
  hold(name: string): this {
    this.holding.add(name);
    return this;
  }

  release(name: string): void {
    this.holding.delete(name);
  }

  heldCalls(name: string): Deferred[] {
    return this.held.get(name) ?? [];
  }

  callsOf(name: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  count(name: string): number {
    return this.callsOf(name).length;
  }

  /** An engine event on "core://event". */
  emitCore(payload: unknown): void {
    this.emit("core://event", payload);
  }

  emit(event: string, payload: unknown): void {
    this.waiting.push({ event, payload });
    this.flush();
  }

  /** Listeners the page holds for `event` (through the script's own map). */
  install(): this {
    const fakeWindow: Record<string, unknown> = {
      webkit: {
        messageHandlers: {
          [HANDLER]: { postMessage: (message: unknown) => this.receive(message) },
        },
      },
    };
    // The script defines a frozen, non-configurable property on the window
    // it is given; give it a stand-in and move the result onto the page
    // window so that each test can install a fresh engine.
    new Function("window", bridgeScript(this.token))(fakeWindow);
    Object.defineProperty(window, "__ostrakon", {
      value: fakeWindow.__ostrakon,
      configurable: true,
      writable: false,
    });
    return this;
  }

  private push(name: string, s: Scripted): void {
    const list = this.scripts.get(name) ?? [];
    // A standing answer replaces the previous standing one; one-shot answers
    // queue in front of it.
    if (s.once) list.unshift(s);
    else {
      const kept = list.filter((x) => x.once);
      kept.push(s);
      this.scripts.set(name, kept);
      return;
    }
    this.scripts.set(name, list);
  }

  private flush(): void {
    if (!this.pendingPoll || this.waiting.length === 0) return;
    const answer = this.pendingPoll;
    this.pendingPoll = null;
    const batch = this.waiting;
    this.waiting = [];
    answer("1" + JSON.stringify(batch));
  }

  private receive(message: unknown): Promise<string> {
    if (typeof message !== "string" || !message.startsWith(this.token)) {
      this.refusedMessages++;
      return Promise.resolve("0bridge: refused");
    }
    const rest = message.slice(this.token.length);
    const nl = rest.indexOf("\n");
    const name = rest.slice(0, nl);
    const args = JSON.parse(rest.slice(nl + 1)) as Record<string, unknown>;
    if (name === POLL) {
      return new Promise((res) => {
        if (this.pendingPoll) this.pendingPoll("1[]");
        this.pendingPoll = res;
        void Promise.resolve().then(() => this.flush());
      });
    }
    this.calls.push({ name, args });
    if (this.holding.has(name)) {
      return new Promise((res) => {
        const list = this.held.get(name) ?? [];
        list.push({
          args,
          resolve: (v?: unknown) => res("1" + JSON.stringify(v === undefined ? null : v)),
          resolveEncoded: (json: string) => res("1" + json),
          reject: (text: string) => res("0" + text),
        });
        this.held.set(name, list);
      });
    }
    const list = this.scripts.get(name);
    const s = list && list.length > 0 ? list[0] : undefined;
    if (s?.once) list!.shift();
    if (!s) return Promise.resolve(`0Command ${name} not found`);
    const answer = (): Promise<string> => {
      if (s.kind === "break") return Promise.reject(new Error(s.text));
      if (s.kind === "fail") return Promise.resolve("0" + s.text);
      if (s.kind === "encoded") {
        const json = typeof s.value === "function" ? (s.value as (a: Record<string, unknown>) => string | Promise<string>)(args) : (s.value as string);
        return Promise.resolve(json).then((j) => "1" + j);
      }
      try {
        const v = typeof s.value === "function" ? (s.value as (a: Record<string, unknown>) => unknown)(args) : s.value;
        return Promise.resolve(v).then(
          (value) => "1" + JSON.stringify(value === undefined ? null : value),
          (e) => "0" + String(e),
        );
      } catch (e) {
        return Promise.resolve("0" + String(e));
      }
    };
    if (s.delayMs && s.delayMs > 0) {
      return new Promise((res, rej) => setTimeout(() => answer().then(res, rej), s.delayMs));
    }
    return answer();
  }
}

export function installFakeEngine(): FakeEngine {
  return new FakeEngine().install();
}

/** Lets queued promise work (replies, event batches) run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
