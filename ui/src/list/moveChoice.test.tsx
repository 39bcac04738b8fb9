import { fireEvent, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, test } from "vitest";
import { flush, quietEngine, renderWithProviders } from "../../test/app-harness";
import { giveElementsSize, wireConversation, wireMessage } from "../../test/mail-fixtures";
import { mapMessage } from "../bridge/mapping";
import { useApp } from "../shell/AppProvider";
import type { Scope } from "../shell/state";
import { ConversationList } from "./ConversationList";
import { moveTargets, type MovePlace, type Verb } from "./moveChoice";

// One conversation over every kind of folder: two in the inbox (one of them
// the user's own), the user's Sent copy and draft, a folder of their own,
// and one each in Archive, Junk and Trash.
const where: Record<string, [string, string]> = {
  in1: ["f-in", "inbox"],
  in2: ["f-in", "inbox"],
  sent: ["f-sent", "sent"],
  draft: ["f-drafts", "drafts"],
  proj: ["f-proj", "none"],
  arch: ["f-arch", "archive"],
  junk: ["f-junk", "junk"],
  trash: ["f-trash", "trash"],
};
const own = new Set(["in2", "sent", "draft"]);
const wire = (id: string, conversationId = "c1") =>
  wireMessage(id, conversationId, { folder_id: where[id]![0], folder_special_use: where[id]![1], outgoing: own.has(id) });
const conversation = Object.keys(where).map((id) => mapMessage(wire(id)));

const everywhere: MovePlace = { folderId: null };
const folder = (id: string): MovePlace => ({ folderId: id });

describe("moveTargets", () => {
  test.each<[string, Verb, MovePlace | undefined, string[]]>([
    ["archive outside folders: the inbox only", "archived", everywhere, ["in1", "in2"]],
    ["spam outside folders: what others sent to the inbox", "spam", everywhere, ["in1"]],
    ["delete outside folders: everything", "deleted", everywhere, Object.keys(where)],
    ["unarchive outside folders: the archived ones", "unarchived", everywhere, ["arch"]],
    ["not spam outside folders: the junk", "notSpam", everywhere, ["junk"]],
    ["restore outside folders: the trash", "restored", everywhere, ["trash"]],
    ["archive from the inbox", "archived", folder("f-in"), ["in1", "in2"]],
    ["archive from the user's folder", "archived", folder("f-proj"), ["proj"]],
    ["archive from Sent: nothing", "archived", folder("f-sent"), []],
    ["spam from Drafts: nothing", "spam", folder("f-drafts"), []],
    ["delete from Sent: Sent's", "deleted", folder("f-sent"), ["sent"]],
    ["delete from the user's folder", "deleted", folder("f-proj"), ["proj"]],
    ["restore from Trash", "restored", folder("f-trash"), ["trash"]],
    ["not spam from Junk", "notSpam", folder("f-junk"), ["junk"]],
    ["one message picked: it goes", "deleted", undefined, Object.keys(where)],
  ])("%s", (_name, verb, place, ids) => {
    expect(moveTargets(verb, conversation, place)).toEqual(ids);
  });
});

let restore: () => void;
beforeEach(() => {
  restore = giveElementsSize();
});
afterEach(() => restore());

function Place({ scope, children }: { scope?: Scope; children: React.ReactNode }) {
  const { setScope } = useApp();
  useEffect(() => {
    if (scope) setScope(scope);
  }, [scope, setScope]);
  return <>{children}</>;
}

const rowIds = () => Array.from(document.querySelectorAll("[data-conversation-id]")).map((e) => e.getAttribute("data-conversation-id"));

describe("the list's moves", () => {
  const engine = () =>
    quietEngine()
      .reply("list_conversations", [wireConversation("c1"), wireConversation("c2", { last_message_at: 1 })])
      .reply("list_messages", (a: Record<string, unknown>) => (a.conversationId === "c1" ? Object.keys(where).map((id) => wire(id)) : [wire("sent", "c2")]))
      .reply("archive", ["act-a"])
      .reply("delete", ["act-d"])
      .reply("undo_action", true);
  const mount = async (scope?: Scope) => {
    renderWithProviders(
      <Place scope={scope}>
        <ConversationList />
      </Place>,
    );
    await flush();
    await flush();
  };

  it("archives out of the inbox only, and the undo takes back that action", async () => {
    const e = engine();
    await mount();
    // A key acts on the chosen conversation only.
    fireEvent.click(document.querySelector('[data-conversation-id="c1"]')!);
    await flush();
    fireEvent.keyDown(window, { key: "e" });
    await flush();
    expect(e.callsOf("archive")).toEqual([{ messageIds: ["in1", "in2"] }]);
    fireEvent.click(screen.getByText("Отменить"));
    await flush();
    expect(e.callsOf("undo_action")).toEqual([{ actionId: "act-a" }]);
  });

  it("deletes from a folder of the user's own only what lies there", async () => {
    const e = engine();
    await mount({ label: "Проекты", kind: "folder", accountId: "a1", folderId: "f-proj", specialUse: "none" });
    fireEvent.contextMenu(document.querySelector('[data-conversation-id="c1"]')!, { clientX: 5, clientY: 5 });
    fireEvent.click(screen.getByText("Удалить"));
    await flush();
    expect(e.callsOf("delete")).toEqual([{ messageIds: ["proj"] }]);
  });

  it("leaves a conversation of the user's Sent mail where it is when archiving", async () => {
    const e = engine();
    await mount();
    fireEvent.contextMenu(document.querySelector('[data-conversation-id="c2"]')!, { clientX: 5, clientY: 5 });
    fireEvent.click(screen.getByText("Архивировать"));
    await flush();
    expect(e.count("archive")).toBe(0);
    expect(rowIds()).toEqual(["c1", "c2"]);
  });
});
