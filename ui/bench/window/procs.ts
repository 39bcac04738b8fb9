// What the window benchmarks share: the generated store copied into a
// fresh home, and the window's processes and their memory read from /proc.
import { copyFileSync, constants, existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { DatabaseSync } from "node:sqlite";
import { groupMembers, type App, type Home } from "../../e2e/harness";

export const dataFolder = (home: Home) => join(home.env.XDG_DATA_HOME!, "app.ostrakon.Ostrakon");

// ---- the store ----

export interface StoreShape {
  conversations: number;
  identities: number;
  folders: number;
}

/**
 * Copies the generated store into `home` and gives its account `folders`
 * folders in all, nested three deep under "Проекты N" as a large mailbox's are.
 */
export function prepareStore(home: Home, store: string, folders: number): StoreShape {
  if (!store || !existsSync(store)) throw new Error(`OSTRAKON_WINDOW_STORE is not a store: "${store}"`);
  mkdirSync(dataFolder(home), { recursive: true });
  const file = join(dataFolder(home), "ostrakon.sqlite3");
  copyFileSync(store, file, constants.COPYFILE_FICLONE);
  const db = new DatabaseSync(file);
  try {
    const account = (db.prepare("SELECT id FROM accounts ORDER BY id LIMIT 1").get() as { id: string }).id;
    const count = () => (db.prepare("SELECT count(*) AS n FROM folders WHERE account_id = ?").get(account) as { n: number }).n;
    const insert = db.prepare("INSERT INTO folders (id, account_id, path, name, unread_count, total_count) VALUES (?, ?, ?, ?, ?, 50)");
    db.exec("BEGIN");
    for (let i = 0; count() < folders; i++) {
      const top = `Проекты ${Math.floor(i / 20)}`;
      const path = i % 20 === 0 ? top : i % 5 === 0 ? `${top}/Год ${i}` : `${top}/Год ${i - (i % 5)}/Квартал ${i % 5}`;
      insert.run(`FOLDER${String(i).padStart(20, "0")}`, account, path, path, i % 7);
    }
    db.exec("COMMIT");
    const n = (sql: string) => (db.prepare(sql).get() as { n: number }).n;
    return { conversations: n("SELECT count(*) AS n FROM conversations"), identities: n("SELECT count(*) AS n FROM identities"), folders: count() };
  } finally {
    db.close();
  }
}

// ---- processes ----

export function stat(pid: number): string[] {
  const s = readFileSync(`/proc/${pid}/stat`, "utf8");
  // pid (comm) state ppid …: the fields after comm's ")", from state on.
  return s.slice(s.lastIndexOf(")") + 2).split(" ");
}

export const comm = (pid: number) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();

/** `pid` and every process below it. */
export function withDescendants(pid: number): number[] {
  const children = new Map<number, number[]>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = Number(stat(Number(entry))[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(entry)]);
    } catch {
      // gone meanwhile
    }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]!) ?? []));
  return out;
}

export function pssKib(pid: number): number {
  const line = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").split("\n").find((l) => l.startsWith("Pss:"));
  return line ? Number(/(\d+)/.exec(line)![1]) : 0;
}

/**
 * PSS in KiB of `pid`'s mappings of the store file: the engine reads the
 * store through a memory map, so the pages of it that the lists touched are
 * counted in the window's PSS although they are the kernel's file cache,
 * dropped under memory pressure like any cached file.
 */
export function storeMapKib(pid: number): number {
  let inStore = false;
  let kib = 0;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) inStore = line.endsWith("/ostrakon.sqlite3");
    else if (inStore && line.startsWith("Pss:")) kib += Number(/(\d+)/.exec(line)![1]);
  }
  return kib;
}

/** PSS in MiB of `root` and the processes below it, in all and by name. */
export function footprint(root: number): { total: number; byName: Record<string, number> } {
  const byName: Record<string, number> = {};
  let total = 0;
  for (const pid of withDescendants(root)) {
    try {
      const mib = pssKib(pid) / 1024;
      const name = comm(pid);
      byName[name] = (byName[name] ?? 0) + mib;
      total += mib;
    } catch {
      // gone meanwhile
    }
  }
  return { total, byName };
}

/** The window's own process in the driver's group. */
export function windowPid(app: App): number {
  const pid = groupMembers(app.pgid, app.pgid).find((p) => {
    try {
      return comm(p) === "ostrakon";
    } catch {
      return false;
    }
  });
  if (!pid) throw new Error("bench: the window's process is not in the driver's group");
  return pid;
}
