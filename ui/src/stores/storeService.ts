// The saved stores and interface settings in "stores.json"; access tokens
// never go there, only to the backend's token store.
import { deleteToken, forgetKeptExports, loadAllTokens, saveToken, type ShopInfo } from "../generated/commands";
import { errorText } from "../shell/invoke";
import { openStore, type KeyValueStore } from "../shell/store";
import { storeGradients, storeInitials, type StoreRecord } from "./storeRecord";
import { withoutPaths } from "../lib/settingsFailure";

export type Density = "compact" | "comfortable";
export type Accent = "violet" | "emerald" | "blue" | "rose";

function withoutToken(record: StoreRecord): Omit<StoreRecord, "token"> {
  // eslint-disable-next-line @typescript-eslint/no-unused-vars
  const { token: _token, ...rest } = record;
  return rest;
}

export const openSettingsStore = () => openStore("stores.json");

async function readSaved(): Promise<StoreRecord[]> {
  const store = await openSettingsStore();
  const list = await store.get<StoreRecord[]>("stores");
  return Array.isArray(list) ? list : [];
}

export async function loadStores(): Promise<StoreRecord[]> {
  try {
    const saved = await readSaved();
    if (saved.length === 0) return [];
    let tokens: Record<string, string> = {};
    try {
      tokens = (await loadAllTokens()) ?? {};
    } catch {
      // no keyring entry yet, or no keyring: every store loads without a token
    }
    return saved.map((record) => ({ ...record, token: tokens[record.id] ?? "" }));
  } catch (e) {
    console.error("[storeService] Failed to load stores list:", e);
    return [];
  }
}

export async function loadCurrentStoreId(): Promise<string | null> {
  try {
    const store = await openSettingsStore();
    const id = await store.get<string>("currentStoreId");
    return typeof id === "string" && id !== "" ? id : null;
  } catch (e) {
    console.error("[storeService] Failed to load current store ID:", e);
    return null;
  }
}

// A write of the settings file that failed: what it kept, and why. `pending`:
// the change reached the file's store and only writing it failed, so the next
// write that succeeds (which writes the whole file) writes it too.
export interface SaveFailure {
  what: string;
  reason: string;
  pending?: boolean;
}

// One change, then the whole file saved; a failure is logged with `logLine`
// and given back, never thrown.
async function write(what: string, logLine: string, change: (store: KeyValueStore) => Promise<void>): Promise<SaveFailure | null> {
  let changed = false;
  try {
    const store = await openSettingsStore();
    await change(store);
    changed = true;
    await store.save();
    return null;
  } catch (e) {
    console.error(logLine, e);
    return { what, reason: withoutPaths(errorText(e)), pending: changed };
  }
}

export function saveStores(list: StoreRecord[]): Promise<SaveFailure | null> {
  return write("the list of stores", "[storeService] Failed to save stores list:", (store) =>
    store.set("stores", list.map(withoutToken)),
  );
}

export function saveCurrentStoreId(id: string | null): Promise<SaveFailure | null> {
  return write("the open store", "[storeService] Failed to save current store ID:", (store) =>
    id === null ? store.delete("currentStoreId") : store.set("currentStoreId", id),
  );
}

// A setting's saved value, or undefined; never fails.
export async function loadSetting(key: "theme" | "accent" | "density"): Promise<unknown> {
  try {
    return await (await openSettingsStore()).get(key);
  } catch {
    return undefined;
  }
}

// Sets one setting and saves the file; the failure is logged under `what`.
export function saveSetting(key: "theme" | "accent" | "density", value: string, what: string): Promise<SaveFailure | null> {
  return write(`the ${what} setting`, `Failed to save ${what} setting:`, (store) => store.set(key, value));
}

// Told how each write of the file went: its failure, or null.
export type SaveOutcome = (failure: SaveFailure | null) => void;
const ignore: SaveOutcome = () => {};

// Saves a verified profile with its token; fails only when the token cannot
// be stored, and then nothing is saved. How the writes of the list and of
// the open store went is told to `saved`.
export async function addStore(profile: ShopInfo, saved: SaveOutcome = ignore): Promise<StoreRecord> {
  const others = (await loadStores()).filter((s) => s.domain !== profile.domain);
  const record: StoreRecord = {
    ...profile,
    initials: storeInitials(profile.name ?? ""),
    grad: storeGradients[others.length % storeGradients.length],
  };
  if (record.token !== "") await saveStoreToken(record.id, record.token);
  saved(await saveStores([...others, record]));
  saved(await saveCurrentStoreId(record.id));
  return record;
}

export async function removeSavedStore(id: string, saved: SaveOutcome = ignore): Promise<void> {
  const all = await loadStores();
  const rest = all.filter((s) => s.id !== id);
  saved(await saveStores(rest));
  try {
    await deleteStoreToken(id);
  } catch (e) {
    console.error("[storeService] could not delete keychain entry:", e);
  }
  // The exports kept of a store go with it.
  for (const s of all.filter((s) => s.id === id && !rest.some((r) => r.domain === s.domain))) {
    try {
      await forgetKeptExports({ domain: s.domain });
    } catch (e) {
      console.error("[storeService] could not remove the kept exports:", e);
    }
  }
  if ((await loadCurrentStoreId()) === id) saved(await saveCurrentStoreId(rest[0]?.id ?? null));
}

export const saveStoreToken = (storeId: string, token: string) => saveToken({ storeId, token });
export const loadStoreTokens = () => loadAllTokens();
export const deleteStoreToken = (storeId: string) => deleteToken({ storeId });
