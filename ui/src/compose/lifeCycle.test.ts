import { describe, expect, test } from "vitest";
import { hasLeft, lifeCycle, START, type Life, type LifeEvent, type Phase } from "./lifeCycle";

const editing: Phase = { name: "editing" };
const sending: Phase = { name: "sending", left: false };
const sendingLeft: Phase = { name: "sending", left: true };
const pending: Phase = { name: "pending", action: "a1", endsAt: 5000 };
const withdrawing: Phase = { name: "withdrawing", action: "a1", left: false };
const withdrawingLeft: Phase = { name: "withdrawing", action: "a1", left: true };
const sent: Phase = { name: "sent" };
const handedOver: Phase = { name: "handedOver", action: "a1", endsAt: 5000 };
const closed: Phase = { name: "closed" };
const ALL = [editing, sending, sendingLeft, pending, withdrawing, withdrawingLeft, sent, handedOver, closed];

const accepted = (undoable: boolean): LifeEvent => ({ type: "sendAccepted", action: "a1", endsAt: 5000, undoable });
const at = (phase: Phase, rest: Partial<Omit<Life, "phase">> = {}): Life => ({ ...START, ...rest, phase });

describe("the composer's life cycle", () => {
  // Every move the phase makes; any (phase, event) pair not listed leaves the phase as it was.
  const MOVES: [Phase, LifeEvent, Phase][] = [
    [closed, { type: "opened" }, editing],
    [editing, { type: "sendPressed" }, sending],
    [sending, accepted(true), pending],
    [sending, accepted(false), sent],
    [sendingLeft, accepted(true), handedOver],
    [sendingLeft, accepted(false), sent],
    [sending, { type: "sendRefused" }, editing],
    [sendingLeft, { type: "sendRefused" }, closed],
    [pending, { type: "undoPressed" }, withdrawing],
    [withdrawing, { type: "withdrawn" }, editing],
    [withdrawingLeft, { type: "withdrawn" }, closed],
    [withdrawing, { type: "withdrawRefused" }, sent],
    [withdrawingLeft, { type: "withdrawRefused" }, sent],
    [pending, { type: "windowEnded" }, sent],
    [editing, { type: "left" }, closed],
    [sending, { type: "left" }, sendingLeft],
    [pending, { type: "left" }, handedOver],
    [withdrawing, { type: "left" }, withdrawingLeft],
  ];

  test.each(MOVES)("%o on %o becomes %o", (from, event, to) => {
    expect(lifeCycle(at(from), event).phase).toEqual(to);
  });

  const EVENTS: LifeEvent[] = [
    { type: "opened" }, { type: "sendPressed" }, accepted(true), accepted(false), { type: "sendRefused" }, { type: "undoPressed" },
    { type: "withdrawn" }, { type: "withdrawRefused" }, { type: "windowEnded" }, { type: "left" },
  ];
  test("no other event moves the phase: a second Send or Undo, or a late answer, changes nothing", () => {
    for (const from of ALL) {
      for (const event of EVENTS) {
        if (MOVES.some(([f, e]) => f === from && e.type === event.type && JSON.stringify(e) === JSON.stringify(event))) continue;
        const life = at(from);
        expect(lifeCycle(life, event), `${JSON.stringify(from)} on ${event.type}`).toBe(life);
      }
    }
  });

  test.each([
    [editing, false], [pending, false], [sending, false], [withdrawing, false],
    [sendingLeft, true], [withdrawingLeft, true], [sent, true], [handedOver, true], [closed, true],
  ] as const)("%o has left: %s", (phase, left) => {
    expect(hasLeft(phase)).toBe(left);
  });
});

describe("the draft within the life cycle", () => {
  const ROWS: [string, Life, LifeEvent, Partial<Life>][] = [
    ["an edit marks the form touched", at(editing), { type: "edited" }, { touched: true }],
    ["changes waiting for the timer say Saving", at(editing, { touched: true }), { type: "autosaveArmed" }, { changed: true, draft: "saving" }],
    ["changes that cannot be saved say nothing, but are owed", at(editing, { touched: true, draft: "saved" }), { type: "autosaveHeld" }, { changed: true, draft: "idle" }],
    ["outside editing the autosave arms nothing", at(sending, { touched: true }), { type: "autosaveArmed" }, {}],
    ["a kept draft is saved and owes its upload", at(editing, { changed: true, draft: "saving" }), { type: "draftKept" }, { changed: false, uploadOwed: true, draft: "saved" }],
    ["a draft kept while the send settles says Saved", at(sending, { changed: true, draft: "saving" }), { type: "draftKept" }, { changed: false, uploadOwed: true, draft: "saved" }],
    ["a draft kept after leaving leaves the status", at(closed, { changed: true, draft: "saving" }), { type: "draftKept" }, { changed: false, uploadOwed: true, draft: "saving" }],
    ["a failed keep clears the status", at(editing, { changed: true, draft: "saving" }), { type: "draftKeepFailed" }, { changed: true, draft: "idle" }],
    ["a failed keep after leaving leaves it", at(closed, { changed: true, draft: "saving" }), { type: "draftKeepFailed" }, { changed: true, draft: "saving" }],
    ["leaving takes what is owed, once", at(closed, { changed: true, uploadOwed: true }), { type: "draftTaken" }, { changed: false, uploadOwed: false }],
    ["a send keeps what the draft owes", at(editing, { touched: true, uploadOwed: true, draft: "saved" }), { type: "sendPressed" }, { phase: sending }],
  ];

  test.each(ROWS)("%s", (_, life, event, change) => {
    expect(lifeCycle(life, event)).toEqual({ ...life, ...change });
  });

  test("an event that changes nothing gives the same life back", () => {
    const life = at(editing, { touched: true, changed: true, draft: "saving" });
    expect(lifeCycle(life, { type: "edited" })).toBe(life);
    expect(lifeCycle(life, { type: "autosaveArmed" })).toBe(life);
  });
});
