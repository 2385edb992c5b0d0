// The flow both import pages follow: a chosen CSV, which stores' kept
// exports hold its rows, the plan rebuilt (newest build only), and the plan's
// phases started as a chain that the history follows. The chosen file and
// its plan outlive a trip to another page; a store switch plans the file
// again for the new store.
import { useRef, useState, type DependencyList } from "react";
import { flushSync } from "react-dom";
import { useNavigate } from "react-router";
import { paths } from "../routing/paths";
import { useCurrentStore, useStore, type FollowupImportOp, type ImportKind } from "../stores";
import { startImportPhase } from "../backend";
import { errorText } from "../shell/invoke";
import { readCsvUpload, type HeaderRule, type LoadedCsv } from "./csvFile";
import { rememberLineSources } from "./lineSources";
import { isLostReply } from "./lostReplyText";
import { useMounted, useNewestRun } from "./useNewestRun";
import { findBase, type BaseChoice, type KeptKind } from "./keptBase";
import { useKeptChoice } from "../lib/keptChoices";

export interface ImportFlowOptions<P> {
  check: HeaderRule;
  // Resolves to undefined once `current()` turned false on the way.
  makePlan: (file: LoadedCsv, current: () => boolean) => Promise<P | undefined>;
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

export function useImportFlow<P>({ check, makePlan, baseKind, planDeps, phasesOf, kind, logTag }: ImportFlowOptions<P>) {
  const store = useCurrentStore();
  const { fetchBulkOperations, queueFollowupImports } = useStore();
  const navigate = useNavigate();
  const mounted = useMounted();

  const [file, setFile] = useKeptChoice<LoadedCsv | null>(`${kind}.file`, null);
  const [fileError, setFileError] = useState<string | null>(null);
  // The plan and base with the store they were made for: another store's are never shown.
  const [made, setMade] = useKeptChoice<{ storeId: string; plan: P | null; base: BaseChoice | null }>(`${kind}.plan`, () => ({
    storeId: store.id,
    plan: null,
    base: null,
  }));
  // The first build after a trip away reuses the plan it left.
  const restored = useRef(file !== null && made.storeId === store.id && made.plan !== null ? file : null);
  const setPlan = (plan: P | null) => setMade((m) => ({ ...m, storeId: store.id, plan }));
  // A plan for another store is dropped; one for this store shows until its rebuild lands.
  const setBase = (base: BaseChoice | null) =>
    setMade((m) => ({ storeId: store.id, plan: m.storeId === store.id && base !== null ? m.plan : null, base }));
  const plan = made.storeId === store.id ? made.plan : null;
  const base = made.storeId === store.id ? made.base : null;
  const [planError, setPlanError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);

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
        if (current() && next !== undefined) setPlan(next);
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
  // The store may have started the plan already: not to be started twice.
  const startLost = isLostReply(startError);

  async function choose(chosen: File) {
    setFileError(null);
    setStartError(null);
    const read = await readCsvUpload(chosen, check);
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

  async function apply() {
    if (!file || !plan || startLost) return;
    setStartError(null);
    setStarting(true);
    try {
      const [first, ...rest] = phasesOf(plan);
      if (!first) return;
      const op = await startImportPhase(store.domain, store.token, first.mutation, first.jsonl, { kind, label: first.label });
      rememberLineSources(op.id, first.lineSources);
      if (rest.length > 0) queueFollowupImports(op.id, rest, kind, first.label);
      await fetchBulkOperations();
      if (mounted()) {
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
      if (mounted()) setStartError(text);
      // The operation may be there: the history shows it.
      if (isLostReply(text)) await fetchBulkOperations();
    } finally {
      if (mounted()) setStarting(false);
    }
  }

  return { file, fileError, plan, base, planError, building, starting, startError, startLost, choose, discard, apply };
}
