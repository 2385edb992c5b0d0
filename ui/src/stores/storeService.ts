// The saved stores and interface settings in "stores.json"; access tokens
// never go there, only to the backend's token store.
import { deleteToken, loadAllTokens, saveToken, type ShopInfo } from "../generated/commands";
import { openStore } from "../shell/store";
import { storeGradients, storeInitials, type StoreRecord } from "./storeRecord";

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

export async function saveStores(list: StoreRecord[]): Promise<void> {
  try {
    const store = await openSettingsStore();
    await store.set("stores", list.map(withoutToken));
    await store.save();
  } catch (e) {
    console.error("[storeService] Failed to save stores list:", e);
  }
}

export async function saveCurrentStoreId(id: string | null): Promise<void> {
  try {
    const store = await openSettingsStore();
    if (id === null) await store.delete("currentStoreId");
    else await store.set("currentStoreId", id);
    await store.save();
  } catch (e) {
    console.error("[storeService] Failed to save current store ID:", e);
  }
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
export async function saveSetting(key: "theme" | "accent" | "density", value: string, what: string): Promise<void> {
  try {
    const store = await openSettingsStore();
    await store.set(key, value);
    await store.save();
  } catch (e) {
    console.error(`Failed to save ${what} setting:`, e);
  }
}

// Saves a verified profile with its token; fails only when the token cannot
// be stored, and then nothing is saved.
export async function addStore(profile: ShopInfo): Promise<StoreRecord> {
  const others = (await loadStores()).filter((s) => s.domain !== profile.domain);
  const record: StoreRecord = {
    ...profile,
    initials: storeInitials(profile.name ?? ""),
    grad: storeGradients[others.length % storeGradients.length],
  };
  if (record.token !== "") await saveStoreToken(record.id, record.token);
  await saveStores([...others, record]);
  await saveCurrentStoreId(record.id);
  return record;
}

export async function removeSavedStore(id: string): Promise<void> {
  const rest = (await loadStores()).filter((s) => s.id !== id);
  await saveStores(rest);
  try {
    await deleteStoreToken(id);
  } catch (e) {
    console.error("[storeService] could not delete keychain entry:", e);
  }
  if ((await loadCurrentStoreId()) === id) await saveCurrentStoreId(rest[0]?.id ?? null);
}

export const saveStoreToken = (storeId: string, token: string) => saveToken({ storeId, token });
export const loadStoreTokens = () => loadAllTokens();
export const deleteStoreToken = (storeId: string) => deleteToken({ storeId });
