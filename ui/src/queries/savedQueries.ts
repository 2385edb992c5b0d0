// Named filters and column choices, one list per store and page, kept in
// the settings file.
import type { FilterGroup } from "../export/filterRules";
import { errorText } from "../shell/invoke";
import { openStore } from "../shell/store";
import { wellFormed } from "../lib/wellFormed";
import { withoutPaths } from "../lib/settingsFailure";

export interface SavedQuery {
  id: string;
  name: string;
  query: FilterGroup;
  columns: string[];
}

export function savedQueriesKey(storeId: string, namespace?: string): string {
  if (!namespace || namespace === "products") return "exportQueries_" + storeId;
  return "exportQueries_" + namespace + "_" + storeId;
}

// Up to seven base-36 digits of a random fraction.
export function newSavedQueryId(random: () => number = Math.random): string {
  return random().toString(36).slice(2, 9);
}

export async function loadSavedQueries(storeId: string, namespace?: string): Promise<SavedQuery[]> {
  try {
    const store = await openStore();
    const list = await store.get<SavedQuery[]>(savedQueriesKey(storeId, namespace));
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

// Stores the list; gives the failure's text, or null. After a failure the
// key holds `kept` (the list as last stored) again, so a later save of
// anything in the file cannot write the list that failed, and what the bar
// shows is what the file holds.
export async function saveSavedQueries(
  storeId: string,
  list: SavedQuery[],
  namespace?: string,
  kept?: readonly SavedQuery[],
): Promise<string | null> {
  const key = savedQueriesKey(storeId, namespace);
  try {
    const store = await openStore();
    try {
      await store.set(key, list);
      await store.save();
      return null;
    } catch (e) {
      if (kept) await store.set(key, kept).catch(() => {});
      throw e;
    }
  } catch (e) {
    console.error("Failed to save export queries:", e);
    return withoutPaths(errorText(e));
  }
}

// A name as it is stored: trimmed, half of a pasted emoji as U+FFFD (as the
// bridge writes it), so the list shows and compares what the file holds.
export const savedQueryName = (typed: string) => wellFormed(typed).trim();

// The list with the entry of that exact name replaced in place, or with a
// new entry at the end; nothing changes for a blank name.
export function upsertSavedQuery(
  list: readonly SavedQuery[],
  typedName: string,
  query: FilterGroup,
  columns: readonly string[],
  makeId: () => string = newSavedQueryId,
): SavedQuery[] | undefined {
  const name = savedQueryName(typedName);
  if (name === "") return undefined;
  const at = list.findIndex((q) => q.name === name);
  const entry: SavedQuery = { id: at >= 0 ? list[at].id : makeId(), name, query, columns: [...columns] };
  return at >= 0 ? list.map((q, i) => (i === at ? entry : q)) : [...list, entry];
}

export function removeSavedQuery(list: readonly SavedQuery[], id: string): SavedQuery[] {
  return list.filter((q) => q.id !== id);
}
