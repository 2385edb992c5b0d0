// Choices a page keeps while the window is open: a trip to another page and
// back finds them as the merchant left them (the columns of an export, the
// locale of a translation), each store's its own when the key names it. They live in memory under the app, one entry per
// key; nothing is written anywhere, and a new window starts from the pages'
// own defaults.
import { createContext, useCallback, useContext, useEffect, useState, type Dispatch, type ReactNode, type SetStateAction } from "react";

type Kept = Map<string, unknown>;
const KeptChoices = createContext<Kept | null>(null);

export function KeptChoicesProvider({ children }: { children: ReactNode }) {
  const [kept] = useState<Kept>(() => new Map());
  return <KeptChoices.Provider value={kept}>{children}</KeptChoices.Provider>;
}

// As useState, starting from the value kept under `key` when there is one;
// every change is kept. When the key changes (the choices of another store),
// the value is the one kept under the new key, or the initial one: a choice
// never carries over from one key to another. Outside a provider nothing is
// kept.
export function useKeptChoice<T>(key: string, initial: T | (() => T)): [T, Dispatch<SetStateAction<T>>] {
  const kept = useContext(KeptChoices);
  const read = (k: string): T => {
    if (kept?.has(k)) return kept.get(k) as T;
    return typeof initial === "function" ? (initial as () => T)() : initial;
  };
  const [state, setState] = useState<{ key: string; value: T }>(() => ({ key, value: read(key) }));
  let current = state;
  if (state.key !== key) {
    current = { key, value: read(key) };
    setState(current);
  }
  useEffect(() => {
    kept?.set(current.key, current.value);
  }, [kept, current.key, current.value]);
  const set = useCallback<Dispatch<SetStateAction<T>>>(
    (next) =>
      setState((s) => ({ key: s.key, value: typeof next === "function" ? (next as (v: T) => T)(s.value) : next })),
    [],
  );
  return [current.value, set];
}
