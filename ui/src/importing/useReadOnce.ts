// One read of the store per need: a plan rebuilt for the same inputs (the
// labels or definitions arriving, a theme change) waits for the read already
// made or under way instead of reading again; new inputs (another file,
// another store, Retry) read afresh, and the read they replace stops at its
// next step.
import { useCallback, useEffect, useRef } from "react";
import type { Reading } from "./storeReads";

interface Slot<T> {
  key: readonly unknown[];
  promise: Promise<T | undefined>;
  // Where progress goes: the build that waits on the read now.
  show: (r: Reading) => void;
  last?: Reading;
}

const sameKey = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((v, i) => Object.is(v, b[i]));

// `read` gets `show` and `current()`: false once newer inputs replaced it or
// the page was left, when it resolves to undefined. A failed read is not
// kept: the next build reads again.
export function useReadOnce<T>() {
  const slot = useRef<Slot<T> | null>(null);
  useEffect(
    () => () => {
      slot.current = null;
    },
    [],
  );
  return useCallback(
    (
      key: readonly unknown[],
      read: (show: (r: Reading) => void, current: () => boolean) => Promise<T | undefined>,
      show: (r: Reading) => void,
    ): Promise<T | undefined> => {
      const held = slot.current;
      if (held && sameKey(held.key, key)) {
        held.show = show;
        if (held.last) show(held.last);
        return held.promise;
      }
      const entry: Slot<T> = { key, show, promise: Promise.resolve(undefined) };
      const current = () => slot.current === entry;
      // Held before the read begins: it may ask current() before its first wait.
      slot.current = entry;
      entry.promise = read((r) => {
        entry.last = r;
        entry.show(r);
      }, current);
      entry.promise.then(
        (value) => {
          if (value === undefined && current()) slot.current = null;
        },
        () => {
          if (current()) slot.current = null;
        },
      );
      return entry.promise;
    },
    [],
  );
}
