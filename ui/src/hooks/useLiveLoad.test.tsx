import { act, render } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, test } from "vitest";
import { flush, quietEngine } from "../../test/app-harness";
import type { FakeEngine } from "../../test/fake-engine";
import { useLiveLoad } from "./useLiveLoad";

// Every load asks here; the test answers each ask when it likes.
interface Ask {
  input: string;
  answer(list: string[] | null): void;
  fail(): void;
}
let asks: Ask[];
// Every answer the screen took, in order.
let taken: string[][];
// Every failure handed to the screen, in order.
let failures: string[];
let engine: FakeEngine;
beforeEach(() => {
  asks = [];
  taken = [];
  failures = [];
  engine = quietEngine();
});

function ask(input: string): Promise<string[] | null> {
  return new Promise((resolve, reject) => asks.push({ input, answer: resolve, fail: () => reject(new Error("busy")) }));
}

function Screen({ input }: { input: string }) {
  const [shown, setShown] = useState<string[]>([]);
  const { status, load } = useLiveLoad(
    input,
    () => ask(input),
    (list) => {
      if (list === null) return false;
      taken.push(list);
      setShown(list);
    },
    (error) => failures.push(String(error)),
  );
  return (
    <>
      <output data-testid="status">{status}</output>
      <output data-testid="shown">{shown.join(",")}</output>
      <button type="button" onClick={() => void load(true)}>again</button>
    </>
  );
}

const text = (id: string) => document.querySelector(`[data-testid="${id}"]`)!.textContent;
const listChanged = async () => {
  act(() => engine.emitCore({ type: "folderUpdated", accountId: "a1" }));
  await flush(350);
};

describe("useLiveLoad", () => {
  test.each([
    ["the newer answer comes first", [1, 0]],
    ["the older answer comes first", [0, 1]],
  ])("shows only the answer for the input shown now: %s", async (_n, order) => {
    const view = render(<Screen input="inbox" />);
    await flush();
    view.rerender(<Screen input="archive" />);
    await flush();
    expect(asks.map((a) => a.input)).toEqual(["inbox", "archive"]);
    expect(text("status")).toBe("loading");
    const answers = [["i1"], ["a1"]];
    for (const i of order) {
      asks[i]!.answer(answers[i]!);
      await flush();
    }
    expect([text("status"), text("shown")]).toEqual(["ready", "a1"]);
    expect(taken).toEqual([["a1"]]);
  });

  it("says nothing of a failure for an input no longer shown", async () => {
    const view = render(<Screen input="inbox" />);
    await flush();
    view.rerender(<Screen input="archive" />);
    await flush();
    asks[1]!.answer(["a1"]);
    await flush();
    asks[0]!.fail();
    await flush();
    expect([text("status"), text("shown")]).toEqual(["ready", "a1"]);
  });

  it("reloads quietly on the engine's list events and drops a reload overtaken by a newer one", async () => {
    render(<Screen input="inbox" />);
    await flush();
    asks[0]!.answer(["c1"]);
    await flush();
    await listChanged();
    await listChanged();
    expect(asks.length).toBe(3);
    expect(text("status")).toBe("ready");
    asks[2]!.answer(["c1", "c3"]);
    await flush();
    asks[1]!.answer(["c1", "c2"]);
    await flush();
    expect(text("shown")).toBe("c1,c3");
    expect(taken).toEqual([["c1"], ["c1", "c3"]]);
    // An event the list does not follow loads nothing.
    act(() => engine.emitCore({ type: "settingsChanged" }));
    await flush(350);
    expect(asks.length).toBe(3);
  });

  it("drops an answer that arrives after the screen went away", async () => {
    const view = render(<Screen input="inbox" />);
    await flush();
    const first = asks[0]!;
    view.unmount();
    first.answer(["c1"]);
    await flush();
    await listChanged();
    expect(taken).toEqual([]);
    expect(asks.length).toBe(1);
  });

  test.each([
    ["a failed load with the spinner says so", true, "fail", "error", "c1"],
    ["a failed quiet load keeps what is shown", false, "fail", "ready", "c1"],
    ["an answer without a list, with the spinner, is an error", true, "empty", "error", "c1"],
    ["an answer without a list, quietly, keeps what is shown", false, "empty", "ready", "c1"],
  ])("%s", async (_n, spinner, outcome, status, shown) => {
    render(<Screen input="inbox" />);
    await flush();
    asks[0]!.answer(["c1"]);
    await flush();
    if (spinner) act(() => document.querySelector("button")!.click());
    else await listChanged();
    expect(text("status")).toBe(spinner ? "loading" : "ready");
    if (outcome === "fail") asks[1]!.fail();
    else asks[1]!.answer(null);
    await flush();
    expect([text("status"), text("shown")]).toEqual([status, shown]);
  });

  test.each([
    ["fails", (a: Ask) => a.fail(), "error", "", ["Error: busy"]],
    ["answers without a list", (a: Ask) => a.answer(null), "error", "", []],
    ["answers", (a: Ask) => a.answer(["c2"]), "ready", "c2", []],
  ])("a quiet load that replaces the spinner's ends the spinner when it %s", async (_n, settle, status, shown, failed) => {
    render(<Screen input="inbox" />);
    await flush();
    await listChanged();
    expect(asks.length).toBe(2);
    settle(asks[1]!);
    await flush();
    asks[0]!.answer(["c1"]);
    await flush();
    expect([text("status"), text("shown")]).toEqual([status, shown]);
    expect(failures).toEqual(failed);
  });

  it("hands only the failures of loads with the spinner to the screen", async () => {
    render(<Screen input="inbox" />);
    await flush();
    asks[0]!.answer(["c1"]);
    await flush();
    await listChanged();
    asks[1]!.fail();
    await flush();
    expect(failures).toEqual([]);
    act(() => document.querySelector("button")!.click());
    asks[2]!.fail();
    await flush();
    expect([text("status"), failures]).toEqual(["error", ["Error: busy"]]);
  });
});
