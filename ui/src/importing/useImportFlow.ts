// The flow both import pages follow: a chosen CSV, the plan rebuilt from it
// (newest build only), and the plan's phases started as a chain that the
// history follows.
import { useState, type DependencyList } from "react";
import { useNavigate } from "react-router";
import { paths } from "../routing/paths";
import { useCurrentStore, useStore, type FollowupImportOp, type ImportKind } from "../stores";
import { startImportPhase } from "../backend";
import { errorText } from "../shell/invoke";
import { readCsvUpload, type HeaderRule, type LoadedCsv } from "./csvFile";
import { rememberLineSources } from "./lineSources";
import { isLostReply } from "./lostReplyText";
import { useMounted, useNewestRun } from "./useNewestRun";

export interface ImportFlowOptions<P> {
  check: HeaderRule;
  // Resolves to undefined once `current()` turned false on the way.
  makePlan: (file: LoadedCsv, current: () => boolean) => Promise<P | undefined>;
  // What the plan is read from besides the file.
  planDeps: DependencyList;
  // May throw the text to show when there is nothing to apply.
  phasesOf: (plan: P) => FollowupImportOp[];
  kind: ImportKind;
  // Names the page in the console when a start fails.
  logTag: string;
}

export function useImportFlow<P>({ check, makePlan, planDeps, phasesOf, kind, logTag }: ImportFlowOptions<P>) {
  const store = useCurrentStore();
  const { fetchBulkOperations, queueFollowupImports } = useStore();
  const navigate = useNavigate();
  const mounted = useMounted();

  const [file, setFile] = useState<LoadedCsv | null>(null);
  const [fileError, setFileError] = useState<string | null>(null);
  const [plan, setPlan] = useState<P | null>(null);
  const [planError, setPlanError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);

  const build = useNewestRun(
    async (current) => {
      if (!file) {
        setPlan(null);
        setPlanError(null);
        return;
      }
      setPlanError(null);
      try {
        const next = await makePlan(file, current);
        if (current() && next !== undefined) setPlan(next);
      } catch (e) {
        if (current()) {
          setPlan(null);
          setPlanError(errorText(e));
        }
      }
    },
    [file, ...planDeps],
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
    setPlan(null);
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
      if (mounted()) navigate(paths.history);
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

  return { file, fileError, plan, planError, building, starting, startError, startLost, choose, discard, apply };
}
