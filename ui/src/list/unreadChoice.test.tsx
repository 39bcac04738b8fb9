import { fireEvent, screen, within } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, test } from "vitest";
import { flush, quietEngine, renderWithProviders } from "../../test/app-harness";
import { giveElementsSize, wireConversation, wireMessage } from "../../test/mail-fixtures";
import { mapMessage } from "../bridge/mapping";
import { useApp } from "../shell/AppProvider";
import type { Scope } from "../shell/state";
import { ConversationList } from "./ConversationList";
import type { MovePlace } from "./moveChoice";
import { unreadTarget } from "./unreadChoice";

// One conversation over every kind of folder, by date: the newest incoming
// message overall lies in Trash, then Junk, then Archive; the user's own
// mail (in2, Sent, Drafts) is newer than the inbox's.
const where: Record<string, [string, string, number]> = {
  proj: ["f-proj", "none", 20],
  in1: ["f-in", "inbox", 30],
  arch0: ["f-arch", "archive", 40],
  arch: ["f-arch", "archive", 50],
  in2: ["f-in", "inbox", 60],
  sent: ["f-sent", "sent", 70],
  draft: ["f-drafts", "drafts", 75],
  junk: ["f-junk", "junk", 80],
  trash: ["f-trash", "trash", 90],
};
const own = new Set(["in2", "sent", "draft"]);
const wire = (id: string, conversationId = "c1") =>
  wireMessage(id, conversationId, { folder_id: where[id]![0], folder_special_use: where[id]![1], date: where[id]![2], outgoing: own.has(id) });
const conversation = Object.keys(where).map((id) => mapMessage(wire(id)));
const archivedOnly = ["arch0", "arch", "sent"].map((id) => mapMessage(wire(id)));

const everywhere: MovePlace = { folderId: null };
const folder = (id: string): MovePlace => ({ folderId: id });

describe("unreadTarget", () => {
  test.each<[string, readonly ReturnType<typeof mapMessage>[], MovePlace, string[]]>([
    ["every account: the newest incoming one outside archive, junk and trash", conversation, everywhere, ["in1"]],
    ["the inbox: its newest incoming one", conversation, folder("f-in"), ["in1"]],
    ["the archive: its newest", conversation, folder("f-arch"), ["arch"]],
    ["the user's folder", conversation, folder("f-proj"), ["proj"]],
    ["Trash", conversation, folder("f-trash"), ["trash"]],
    ["Sent: nothing someone else wrote", conversation, folder("f-sent"), []],
    ["every account, all of it archived: nothing", archivedOnly, everywhere, []],
  ])("%s", (_name, messages, place, ids) => {
    expect(unreadTarget(messages, place)).toEqual(ids);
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

const row = (id: string) => document.querySelector<HTMLElement>(`[data-conversation-id="${id}"]`)!;

describe("u on a read row", () => {
  const engine = () =>
    quietEngine()
      .reply("list_conversations", [wireConversation("c1"), wireConversation("c2", { last_message_at: 1 })])
      .reply("list_messages", (a: Record<string, unknown>) => (a.conversationId === "c1" ? Object.keys(where).map((id) => wire(id)) : [wire("sent", "c2")]))
      .reply("mark_seen", ["act-u"]);
  const mount = async (scope?: Scope) => {
    renderWithProviders(
      <Place scope={scope}>
        <ConversationList />
      </Place>,
    );
    await flush();
    await flush();
  };

  test.each<[string, Scope | undefined, string]>([
    ["every account", undefined, "in1"],
    ["the archive", { label: "Архив", kind: "folder", accountId: "a1", folderId: "f-arch", specialUse: "archive" }, "arch"],
  ])("in %s marks the newest incoming message there unread, and the row shows it at once", async (_n, scope, id) => {
    const e = engine();
    await mount(scope);
    expect(within(row("c1")).queryByText("1")).toBeNull();
    fireEvent.click(row("c1"));
    fireEvent.keyDown(window, { key: "u" });
    await flush();
    expect(e.callsOf("mark_seen")).toEqual([{ messageIds: [id], seen: false }]);
    expect(within(row("c1")).getByText("1")).toBeTruthy();
    expect(screen.queryByText("Не удалось выполнить действие")).toBeNull();
  });

  it("leaves a row of the user's own mail alone", async () => {
    const e = engine();
    await mount();
    fireEvent.click(row("c2"));
    fireEvent.keyDown(window, { key: "u" });
    await flush();
    expect(e.count("mark_seen")).toBe(0);
    expect(within(row("c2")).queryByText("1")).toBeNull();
  });
});
