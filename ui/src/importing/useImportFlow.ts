// The flow both import pages follow: a chosen CSV, which stores' kept
// exports hold its rows, the plan rebuilt (newest build only), and the plan's
// phases started as a chain that the history follows. Each store keeps its
// own chosen file and plan, which outlive a trip to another page or store;
// another store's page never plans them. A start whose reply was lost marks
// the plan: until the history shows what became of it, Apply asks first.
import { useRef, useState, type DependencyList } from "react";
import { flushSync } from "react-dom";
import { useNavigate } from "react-router";
import { paths } from "../routing/paths";
import { useCurrentStore, useStore, type FollowupImportOp, type ImportKind } from "../stores";
import { startFate } from "../stores/watch";
import { startImportPhase } from "../backend";
import { errorText } from "../shell/invoke";
import { actedIndices, HEAD_ROWS, takeCsvUpload, type HeaderRule, type TakenCsv } from "./csvFile";
import { rememberLineSources } from "./lineSources";
import { isLostReply } from "./lostReplyText";
import { useMounted, useNewestRun } from "./useNewestRun";
import { findBase, type BaseChoice, type KeptKind } from "./keptBase";
import { useKeptChoice } from "../lib/keptChoices";
import { withBases } from "./planStore";
import { lostStartView, type LostStart } from "./lostStart";
import type { StartView } from "./lostReply";

// What a plan says of the file's rows: the indices of those it acts on.
interface Acting {
  actedRowIndices: number[];
}

export interface ImportFlowOptions<P extends Acting> {
  check: HeaderRule;
  // Resolves to undefined once `current()` turned false on the way.
  makePlan: (file: TakenCsv, current: () => boolean) => Promise<P | undefined>;
  // Which kind of kept exports the file's rows may have come from.
  baseKind: KeptKind;
  // What the plan is read from besides the file.
  planDeps: DependencyList;
  // May throw the text to show when there is nothing to apply.
  phasesOf: (plan: P) => FollowupImportOp[];
  kind: ImportKind;
  // Names the page in the console when a start fails.
  logTag: string;
}

// The rows the preview shows (the first few) and how many there are.
export interface Preview {
  rows: string[][];
  count: number;
}

interface Made<P> {
  plan: P | null;
  // The plan's acted rows as the preview shows them.
  shown: Preview | null;
  base: BaseChoice | null;
  lost: LostStart | null;
}

export function useImportFlow<P extends Acting>({ check, makePlan, baseKind, planDeps, phasesOf, kind, logTag }: ImportFlowOptions<P>) {
  const store = useCurrentStore();
  const { fetchBulkOperations, queueFollowupImports, jobs, listings } = useStore();
  const navigate = useNavigate();
  const mounted = useMounted();

  // Kept for this store alone: another store's page never sees them.
  const [file, setFile] = useKeptChoice<TakenCsv | null>(`${kind}.${store.id}.file`, null);
  const [fileError, setFileError] = useState<string | null>(null);
  const [made, setMade] = useKeptChoice<Made<P>>(`${kind}.${store.id}.plan`, () => ({ plan: null, shown: null, base: null, lost: null }));
  // The first build for a store's kept file (after a trip away, or back
  // from another store) reuses the plan it left.
  const [planError, setPlanError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const shownStore = useRef<string | null>(null);
  const restored = useRef<TakenCsv | null>(null);
  if (shownStore.current !== store.id) {
    // Another store's messages are not this one's.
    if (shownStore.current !== null) {
      setFileError(null);
      setPlanError(null);
      setStartError(null);
      setAsking(false);
    }
    shownStore.current = store.id;
    restored.current = file !== null && made.plan !== null ? file : null;
  }
  const storeNow = useRef(store.id);
  storeNow.current = store.id;
  const setPlan = (plan: P | null, shown: Preview | null = null) => setMade((m) => ({ ...m, plan, shown }));
  // A plan shows until its rebuild lands; no base, no plan.
  const setBase = (base: BaseChoice | null) =>
    setMade((m) => (base !== null ? { ...m, base } : { plan: null, shown: null, base, lost: null }));
  const { plan, base } = made;

  const build = useNewestRun(
    async (current) => {
      if (!file) {
        setBase(null);
        setPlanError(null);
        return;
      }
      const back = restored.current;
      restored.current = null;
      if (back === file) return;
      setPlanError(null);
      try {
        // Said before anything is planned: a file of another store is matched by handle.
        const found = await findBase(store.domain, baseKind, file);
        if (!current()) return;
        setBase(found);
        const next = await makePlan(file, current);
        if (!current() || next === undefined) return;
        // Only the rows the preview shows come from the worker.
        const acted = actedIndices(file.rowCount, next);
        const rows = await file.rowsAt(acted.slice(0, HEAD_ROWS));
        if (current()) setPlan(next, { rows, count: acted.length });
      } catch (e) {
        if (current()) {
          setPlan(null);
          setPlanError(errorText(e));
        }
      }
    },
    [file, store.id, ...planDeps],
  );

  const building = file !== null && build.pending;
  // The store may have started the plan already: Apply asks first.
  const lost = made.lost !== null && made.lost.file === file ? made.lost : null;
  const lostFate = lost ? startFate(jobs, { kind, label: lost.label, anchorId: lost.anchorId }, listings > lost.listings) : null;
  const startLost = lost !== null && lostFate !== "absent";

  async function choose(chosen: File) {
    setFileError(null);
    setStartError(null);
    const read = await takeCsvUpload(chosen, check);
    if (!mounted()) return;
    if (read.ok) setFile(read.file);
    else setFileError(read.error);
  }

  function discard() {
    setFile(null);
    setFileError(null);
    setStartError(null);
    setBase(null);
    setPlanError(null);
  }

  async function apply(confirmed = false) {
    if (!file || !plan) return;
    if (startLost && !confirmed) {
      setAsking(true);
      return;
    }
    setAsking(false);
    setStartError(null);
    setStarting(true);
    const mine = store.id;
    const stillMine = () => mounted() && storeNow.current === mine;
    // The newest operation before the start: one of this import listed above it is its own.
    const anchorId = jobs[0]?.id ?? null;
    const listed = listings;
    let first: FollowupImportOp | undefined;
    try {
      const [head, ...rest] = phasesOf(plan);
      first = head;
      if (!first) return;
      // What the later phases write, as the plan's store had it: read before anything is sent.
      const later = rest.length > 0 ? await withBases(rest, plan as object, store) : [];
      const op = await startImportPhase(store.domain, store.token, first.mutation, first.jsonl, { kind, label: first.label });
      rememberLineSources(op.id, first.lineSources);
      if (later.length > 0) queueFollowupImports(op.id, later, kind, first.label);
      await fetchBulkOperations();
      if (stillMine()) {
        // Applied: the file no longer waits for the page's return.
        flushSync(() => {
          setFile(null);
          setBase(null);
        });
        navigate(paths.history);
      }
    } catch (e) {
      const text = errorText(e);
      console.error(`[${logTag}] startBulkImport failed:`, text);
      if (isLostReply(text) && first) {
        const label = first.label;
        if (stillMine()) setMade((m) => ({ ...m, lost: { file, label, anchorId, listings: listed, text } }));
        // The operation may be there: the history shows it.
        await fetchBulkOperations();
      } else if (stillMine()) setStartError(text);
    } finally {
      if (mounted()) setStarting(false);
    }
  }

  const startView: StartView = {
    error: startError,
    lost: lost ? lostStartView(lost, lostFate) : null,
    asking,
    confirm: () => void apply(true),
    cancel: () => setAsking(false),
  };

  const preview: Preview | null = !file ? null : plan && made.shown ? made.shown : { rows: file.head, count: file.rowCount };

  return { file, fileError, plan, preview, base, planError, building, starting, startError, startLost, startView, choose, discard, apply };
}
