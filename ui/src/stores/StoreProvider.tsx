// Offers the store controller to every screen through `useStore`.
import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { createStoreController, type StoreContextValue, type StoreController } from "./storeController";
import type { StoreRecord } from "./storeRecord";

const StoreContext = createContext<StoreController | null>(null);

declare global {
  interface Window {
    // The window asks this before it closes: the question to put, or null.
    __quillnestCloseQuestion?: () => string | null;
  }
}

export function StoreProvider({ children, controller }: { children: ReactNode; controller?: StoreController }) {
  const [own] = useState(() => controller ?? createStoreController());
  useEffect(() => {
    void own.start();
    window.__quillnestCloseQuestion = () => own.closeQuestion();
    return () => {
      own.stop();
      delete window.__quillnestCloseQuestion;
    };
  }, [own]);
  return <StoreContext.Provider value={own}>{children}</StoreContext.Provider>;
}

export function useStore(): StoreContextValue {
  const controller = useContext(StoreContext);
  if (!controller) throw new Error("useStore must be used within a StoreProvider");
  // The same snapshot while the page's own markup is taken over.
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}

// The open store, for the pages inside the frame (which only show while one is open).
export function useCurrentStore(): StoreRecord {
  const { currentStore } = useStore();
  if (!currentStore) throw new Error("useCurrentStore needs an open store");
  return currentStore;
}
