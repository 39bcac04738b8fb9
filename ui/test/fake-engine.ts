// The one fake of the interface tests: the engine behind the page channel.
// It runs the host's own bridge script (taken from shell/host/bridge.cpp)
// against a scripted fetch, so every call goes through the real envelope: a
// POST to the bridge with the token in its header and the name, a newline
// and the JSON arguments as its body; answered with the JSON (status 200)
// or the error text (422); events as batches answering the script's poll.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const BRIDGE_SOURCE = resolve(import.meta.dirname, "../../shell/host/bridge.cpp");
const POLL = "__events";
const WHOLE_LIST = "list_conversations";
const RANGE = "list_conversation_range";
const ENDPOINT = "ostrakon://app/bridge";
const TOKEN_HEADER = "X-Ostrakon-Token";

function bridgeScript(token: string): string {
  const source = readFileSync(BRIDGE_SOURCE, "utf8");
  const start = source.indexOf('R"JS(');
  const end = source.indexOf(')JS"', start);
  if (start < 0 || end < 0) throw new Error("fake-engine: the bridge script is not in bridge.cpp");
  return source
    .slice(start + 5, end)
    .replace("@TOKEN@", token)
    .replace("@ENDPOINT@", ENDPOINT)
    .replace("@HEADER@", TOKEN_HEADER)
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
  private pendingPoll: ((answer: Answer) => void) | null = null;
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

  /**
   * Answers `name` from what the other commands are scripted to answer at
   * the time of the call, as the engine builds one answer from the reads of
   * several: `answerOf` gives a command's standing value for its arguments.
   */
  compose(name: string, build: (answerOf: (name: string, args: Record<string, unknown>) => unknown, args: Record<string, unknown>) => unknown): this {
    return this.reply(name, (args: Record<string, unknown>) => build((n, a) => this.standing(n, a), args));
  }

  private standing(name: string, args: Record<string, unknown>): unknown {
    const s = this.scripts.get(name)?.find((x) => !x.once && x.kind === "value");
    if (!s) return undefined;
    return typeof s.value === "function" ? (s.value as (a: Record<string, unknown>) => unknown)(args) : s.value;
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
      fetch: (url: unknown, init: FetchInit | undefined) => this.receive(url, init).then(response),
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
    answer(value(JSON.stringify(batch)));
  }

  private receive(url: unknown, init: FetchInit | undefined): Promise<Answer> {
    const headers = init?.headers ?? {};
    if (url !== ENDPOINT || init?.method !== "POST" || headers[TOKEN_HEADER] !== this.token || typeof init.body !== "string") {
      this.refusedMessages++;
      return Promise.resolve({ status: 403, body: "bridge: refused" });
    }
    const nl = init.body.indexOf("\n");
    const name = init.body.slice(0, nl);
    const args = JSON.parse(init.body.slice(nl + 1)) as Record<string, unknown>;
    if (name === POLL) {
      return new Promise((res) => {
        if (this.pendingPoll) this.pendingPoll(value("[]"));
        this.pendingPoll = res;
        void Promise.resolve().then(() => this.flush());
      });
    }
    this.calls.push({ name, args });
    // The list's ranges are slices of the whole list, as the engine gives
    // them: a test scripts the whole list once for both.
    if (name === RANGE && !this.holding.has(RANGE) && !this.scripts.get(RANGE)?.length) {
      const { offset, limit, ...whole } = args;
      return this.answer(WHOLE_LIST, whole).then((a) => {
        if (a.status !== 200) return a;
        const rows = JSON.parse(a.body) as unknown[];
        const from = Number(offset);
        return value(JSON.stringify({ total: rows.length, rows: rows.slice(from, from + Number(limit)) }));
      });
    }
    return this.answer(name, args);
  }

  private answer(name: string, args: Record<string, unknown>): Promise<Answer> {
    if (this.holding.has(name)) {
      return new Promise((res) => {
        const list = this.held.get(name) ?? [];
        list.push({
          args,
          resolve: (v?: unknown) => res(value(JSON.stringify(v === undefined ? null : v))),
          resolveEncoded: (json: string) => res(value(json)),
          reject: (text: string) => res(failure(text)),
        });
        this.held.set(name, list);
      });
    }
    const list = this.scripts.get(name);
    const s = list && list.length > 0 ? list[0] : undefined;
    if (s?.once) list!.shift();
    if (!s) return Promise.resolve(failure(`Command ${name} not found`));
    const answer = (): Promise<Answer> => {
      if (s.kind === "break") return Promise.reject(new Error(s.text));
      if (s.kind === "fail") return Promise.resolve(failure(s.text ?? ""));
      if (s.kind === "encoded") {
        const json = typeof s.value === "function" ? (s.value as (a: Record<string, unknown>) => string | Promise<string>)(args) : (s.value as string);
        return Promise.resolve(json).then(value);
      }
      try {
        const v = typeof s.value === "function" ? (s.value as (a: Record<string, unknown>) => unknown)(args) : s.value;
        return Promise.resolve(v).then(
          (result) => value(JSON.stringify(result === undefined ? null : result)),
          (e) => failure(String(e)),
        );
      } catch (e) {
        return Promise.resolve(failure(String(e)));
      }
    };
    if (s.delayMs && s.delayMs > 0) {
      return new Promise((res, rej) => setTimeout(() => answer().then(res, rej), s.delayMs));
    }
    return answer();
  }
}

interface FetchInit {
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
}

/** An answer as the host gives it: a status and the body's text. */
interface Answer {
  status: number;
  body: string;
}

const value = (json: string): Answer => ({ status: 200, body: json });
const failure = (text: string): Answer => ({ status: 422, body: text });

/** The part of a fetch Response the bridge script reads. */
function response(a: Answer) {
  return {
    ok: a.status >= 200 && a.status < 300,
    status: a.status,
    json: () => Promise.resolve().then(() => JSON.parse(a.body) as unknown),
    text: () => Promise.resolve(a.body),
  };
}

export function installFakeEngine(): FakeEngine {
  return new FakeEngine().install();
}

/** Lets queued promise work (replies, event batches) run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
