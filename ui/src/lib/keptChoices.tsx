// Choices a page keeps while the window is open: a trip to another page and
// back finds them as the merchant left them (the columns of an export, the
// locale of a translation). They live in memory under the app, one entry per
// key; nothing is written anywhere, and a new window starts from the pages'
// own defaults.
import { createContext, useContext, useEffect, useState, type Dispatch, type ReactNode, type SetStateAction } from "react";

type Kept = Map<string, unknown>;
const KeptChoices = createContext<Kept | null>(null);

export function KeptChoicesProvider({ children }: { children: ReactNode }) {
  const [kept] = useState<Kept>(() => new Map());
  return <KeptChoices.Provider value={kept}>{children}</KeptChoices.Provider>;
}

// As useState, starting from the value kept under `key` when there is one;
// every change is kept. Outside a provider nothing is kept.
export function useKeptChoice<T>(key: string, initial: T | (() => T)): [T, Dispatch<SetStateAction<T>>] {
  const kept = useContext(KeptChoices);
  const [value, setValue] = useState<T>(() => {
    if (kept?.has(key)) return kept.get(key) as T;
    return typeof initial === "function" ? (initial as () => T)() : initial;
  });
  useEffect(() => {
    kept?.set(key, value);
  }, [kept, key, value]);
  return [value, setValue];
}
