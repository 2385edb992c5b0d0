// One run per purpose: a run starts whenever its inputs change, and the
// outcome of a run whose inputs changed again, or whose page was left, is
// dropped.
import { useCallback, useEffect, useMemo, useRef, useState, type DependencyList } from "react";

// `run` gets `current()`, true while its outcome still counts; only then
// may it touch the page's state. `pending` is true from the render whose
// inputs changed until that run has finished, with no gap in between.
export function useNewestRun(run: (current: () => boolean) => Promise<void> | void, deps: DependencyList): { pending: boolean } {
  // A fresh token for every change of the inputs.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const token = useMemo(() => ({}), deps);
  const [finished, setFinished] = useState<object | null>(null);
  const runRef = useRef(run);
  runRef.current = run;

  useEffect(() => {
    let live = true;
    const current = () => live;
    void (async () => {
      try {
        await runRef.current(current);
      } finally {
        if (live) setFinished(token);
      }
    })();
    return () => {
      live = false;
    };
  }, [token]);

  return { pending: finished !== token };
}

// For actions started by a click: false once the page is left.
export function useMounted(): () => boolean {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(() => mounted.current, []);
}
