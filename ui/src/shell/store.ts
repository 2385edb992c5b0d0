// The key-value store file of the interface, shared by every caller. Without
// the shell it falls back to the page's local storage.
import { hasShell, invoke } from "./invoke";

export interface KeyValueStore {
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<void>;
  save(): Promise<void>;
}

class ShellStore implements KeyValueStore {
  constructor(private readonly rid: number) {}
  async get<T>(key: string): Promise<T | undefined> {
    const [value, present] = await invoke<[unknown, boolean]>("plugin:store|get", { rid: this.rid, key });
    return present ? (value as T) : undefined;
  }
  async set(key: string, value: unknown): Promise<void> {
    await invoke("plugin:store|set", { rid: this.rid, key, value });
  }
  async delete(key: string): Promise<void> {
    await invoke("plugin:store|delete", { rid: this.rid, key });
  }
  async save(): Promise<void> {
    await invoke("plugin:store|save", { rid: this.rid });
  }
}

class LocalStore implements KeyValueStore {
  async get<T>(key: string): Promise<T | undefined> {
    const text = window.localStorage.getItem("store_" + key);
    if (text === null || text === "") return undefined;
    return JSON.parse(text) as T;
  }
  async set(key: string, value: unknown): Promise<void> {
    window.localStorage.setItem("store_" + key, JSON.stringify(value));
  }
  async delete(key: string): Promise<void> {
    window.localStorage.removeItem("store_" + key);
  }
  async save(): Promise<void> {}
}

const opened = new Map<string, Promise<KeyValueStore>>();

// Opens the file once per run, at its first use, and shares the handle.
export function openStore(file = "stores.json"): Promise<KeyValueStore> {
  let store = opened.get(file);
  if (!store) {
    if (hasShell()) {
      store = invoke<number>("plugin:store|load", { path: file }).then((rid) => new ShellStore(rid));
      // A failed open is not kept, so a later use tries again.
      store.catch(() => opened.delete(file));
    } else {
      console.warn("[store] desktop shell missing; falling back to localStorage");
      store = Promise.resolve(new LocalStore());
    }
    opened.set(file, store);
  }
  return store;
}

// Tests only.
export function forgetOpenStores(): void {
  opened.clear();
}
