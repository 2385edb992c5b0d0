// The interface's shared state for one run: saved stores, the current store,
// the sign-in steps, the appearance, and the live list of bulk operations
// with its poll, transition watch, follow-on queue and background inspection.
// Plain code with no React in it; StoreProvider offers it to the screens.
import { getBulkOperations, verifyStore, type ShopInfo } from "../generated/commands";
import { inspectImportResult, startImportPhase } from "../backend";
import { errorText } from "../shell/invoke";
import { rememberLineSources } from "../importing/lineSources";
import { isLostReply } from "../importing/lostReplyText";
import { notify as shellNotify } from "../shell/notify";
import { storeAddress, type StoreRecord } from "./storeRecord";
import { closeQuestion, joinedLabels, loadPendingChains, pendingView, savePendingChains, type PendingChain } from "./pendingPhases";
import { checkKeptPhase } from "./keptPhase";
import { readingText, type Reading } from "../importing/storeReads";
import { counted } from "../lib/numbers";
import {
  addStore,
  loadCurrentStoreId,
  loadSetting,
  loadStores,
  removeSavedStore,
  saveCurrentStoreId,
  saveSetting,
  saveStores,
  type Density,
  type SaveFailure,
} from "./storeService";
import {
  announcement,
  anyActive,
  newWatchMemory,
  observeList,
  operationName,
  skippedChain,
  startFate,
  merchantJobs,
  sortJobs,
  toBulkJob,
  type BulkJob,
  type FollowupEntry,
  type FollowupImportOp,
  type ImportKind,
} from "./watch";

export type AuthStep = "select" | "connect" | "connecting";

// Phases of an import of an earlier run that never started, as the pages offer them.
export interface PendingImport {
  id: string;
  kind: ImportKind;
  text: string;
  canStart: boolean;
  // The phase Start begins with, and every phase of the chain.
  label: string;
  labels: string;
}

// What became of a kept phase the merchant started: the store read before
// it, and the products or collections it held back.
export interface PhaseNotice {
  id: string;
  kind: ImportKind;
  text: string;
  items: string[];
  // While the store is read: how far it has got.
  reading: string | null;
  failed: boolean;
}

export interface StoreState {
  stores: StoreRecord[];
  currentStore: StoreRecord | null;
  loading: boolean;
  dark: boolean;
  accent: string;
  density: Density;
  authStep: AuthStep;
  connectingCredentials: { domain: string; token: string } | null;
  authError: string | null;
  prefilledShop: string | null;
  switcherOpen: boolean;
  dialogOpen: boolean;
  lastSyncedTime: number | null;
  jobs: BulkJob[];
  // How many lists have arrived in this run: a list counted after a moment was read after it.
  listings: number;
  importErrorCounts: Record<string, number>;
  // The current store's phases left from an earlier run.
  pendingImports: PendingImport[];
  // The current store's kept phases started in this run, as they were checked.
  phaseNotices: PhaseNotice[];
  // The last write of the settings file that failed, as the frame says it;
  // null once a later write succeeds or it is dismissed.
  saveFailure: string | null;
}

export interface StoreActions {
  setAuthStep(step: AuthStep): void;
  setSwitcherOpen(open: boolean): void;
  setDialogOpen(open: boolean): void;
  switchStore(id: string): Promise<void>;
  removeStore(id: string): Promise<void>;
  connectStore(domain: string, token: string): void;
  handleAuthSuccess(profile: ShopInfo): Promise<void>;
  handleAuthFailure(message: string): void;
  disconnectStore(): void;
  reauthStore(id: string): void;
  refreshCurrentStore(): Promise<boolean>;
  handleApiError(error: unknown): void;
  toggleTheme(dark: boolean): Promise<void>;
  updateAccent(accent: string): Promise<void>;
  updateDensity(density: Density): Promise<void>;
  fetchBulkOperations(): Promise<void>;
  queueFollowupImports(opId: string, ops: FollowupImportOp[], kind: ImportKind, afterLabel?: string): void;
  startPendingImport(id: string): void;
  discardPendingImport(id: string): void;
  dismissPhaseNotice(id: string): void;
  dismissSaveFailure(): void;
}

export type StoreContextValue = StoreState & StoreActions;

// The backend's texts for a refused token (HTTP 401 and 403).
export const INVALID_TOKEN_TEXT = "Invalid Admin API access token. Please check your token.";
export const FORBIDDEN_TEXT_START = "Forbidden (HTTP 403)";
const AUTH_WORDS = ["unauthorized", "forbidden", "invalid token", "access token"];

// Whether a failed refresh means the token is no longer accepted. Only the
// fixed texts and these words count, never a bare "401" or "403" inside some
// other text (a product title, a port number).
export function isAuthFailure(text: string): boolean {
  if (text.includes(INVALID_TOKEN_TEXT) || text.startsWith(FORBIDDEN_TEXT_START)) return true;
  const lower = text.toLowerCase();
  return AUTH_WORDS.some((w) => lower.includes(w));
}

export const POLL_ACTIVE_MS = 10_000;
export const POLL_IDLE_MS = 60_000;

// What the frame says about a failed write, and what holds: the window keeps
// the change; a change that reached the file's store is written by the next
// write that succeeds, any other is lost when the window closes.
export function saveFailureText({ what, reason, pending }: SaveFailure): string {
  const head = `${what.charAt(0).toUpperCase()}${what.slice(1)} could not be saved: ${reason}.`;
  return pending
    ? `${head} This window keeps it, and the next setting that saves writes it too.`
    : `${head} It holds until the window closes.`;
}

export function systemPrefersDark(): boolean {
  try {
    return typeof window !== "undefined" && !!window.matchMedia?.("(prefers-color-scheme: dark)").matches;
  } catch {
    return false;
  }
}

export interface StoreController extends StoreActions {
  getState(): StoreContextValue;
  subscribe(listener: () => void): () => void;
  // Loads the saved state once; later calls only resume the poll.
  start(): Promise<void>;
  // Stops the poll and drops every reply still on its way.
  stop(): void;
  // What to ask before the window closes; null when nothing waits.
  closeQuestion(): string | null;
}

const storeKey = (s: StoreRecord | null) => (s ? `${s.id}\n${s.token}` : null);

// `startAfter`: the saved state is read only once it has settled (the
// interface's first frame, so that reading and the first screen it brings
// do not hold that frame back).
export function createStoreController(
  options: { systemDark?: boolean; notify?: typeof shellNotify; startAfter?: Promise<unknown> } = {},
): StoreController {
  const notify = options.notify ?? shellNotify;
  let state: StoreState = {
    stores: [],
    currentStore: null,
    loading: true,
    dark: options.systemDark ?? systemPrefersDark(),
    accent: "violet",
    density: "compact",
    authStep: "select",
    connectingCredentials: null,
    authError: null,
    prefilledShop: null,
    switcherOpen: false,
    dialogOpen: false,
    lastSyncedTime: null,
    jobs: [],
    listings: 0,
    importErrorCounts: {},
    pendingImports: [],
    phaseNotices: [],
    saveFailure: null,
  };
  const listeners = new Set<() => void>();
  let snapshot: StoreContextValue;

  // Every change of the current store (another store, another token, none)
  // starts a new epoch; replies made in an older epoch are dropped.
  let epoch = 0;
  let started: Promise<void> | null = null;
  let running = false;

  // The backend's latest list, in its order; `state.jobs` is it sorted.
  let rawJobs: BulkJob[] = [];
  let fetchSeq = 0;
  let appliedSeq = 0;
  const memory = newWatchMemory();
  const queue = new Map<string, FollowupEntry>();
  // Every chain still to start, as on disk, by the operation it waits on;
  // `leftover` are those of an earlier run, started only when asked.
  const chains = new Map<string, PendingChain>();
  const leftover = new Set<string>();
  // No write of the file before the earlier run's chains are read from it.
  let leftoversRead: () => void = () => {};
  const leftoversLoaded = new Promise<void>((resolve) => (leftoversRead = resolve));
  // Whether the current store's list has arrived in this epoch.
  let listedEpoch = -1;
  const inspected = new Set<string>();
  // The notices of kept phases started in this run, with their stores.
  const notices = new Map<string, PhaseNotice & { domain: string }>();
  // Removed in this run and not connected again: a refresh must not bring them back.
  const removed = new Set<string>();

  let poll: { key: string; active: boolean; timer: ReturnType<typeof setInterval>; inFlight: boolean } | null = null;

  function set(patch: Partial<StoreState>) {
    const before = storeKey(state.currentStore);
    state = { ...state, ...patch };
    if (storeKey(state.currentStore) !== before) {
      epoch++;
      // The list belongs to the store it was fetched for: the pages show
      // nothing until the new store's own list arrives.
      rawJobs = [];
      state = { ...state, jobs: [] };
    }
    state = { ...state, pendingImports: pendingImports(), phaseNotices: phaseNotices() };
    snapshot = { ...state, ...actions };
    for (const l of listeners) l();
    reconcilePoll();
  }

  // Every write of the settings file says how it went: a failure shows, a
  // later success (which writes the whole file, earlier changes included)
  // clears it.
  function pendingImports(): PendingImport[] {
    const current = state.currentStore;
    if (!current) return [];
    const listed = listedEpoch === epoch;
    const statuses = new Map(rawJobs.map((j) => [j.id, j.status]));
    const out: PendingImport[] = [];
    for (const id of leftover) {
      const chain = chains.get(id);
      if (!chain || chain.domain !== current.domain) continue;
      const view = pendingView(chain, listed ? statuses.get(id) : null, sentFate(chain));
      const labels = chain.ops.map((o) => o.label);
      out.push({ id, kind: chain.kind, text: view.text, canStart: view.canStart, label: labels[0], labels: joinedLabels(labels) });
    }
    return out;
  }

  // For a chain whose phase was being sent when the window closed: what the list shows of it.
  function sentFate(chain: PendingChain) {
    if (chain.state !== "starting" || listedEpoch !== epoch) return null;
    return startFate(sortJobs(rawJobs), { kind: chain.kind, label: chain.ops[0].label, anchorId: chain.afterId }, true);
  }

  function phaseNotices(): PhaseNotice[] {
    const current = state.currentStore;
    if (!current) return [];
    return [...notices.values()].filter((n) => n.domain === current.domain).map(({ domain: _d, ...n }) => n);
  }

  function notice(id: string, domain: string, kind: ImportKind, patch: Partial<PhaseNotice>) {
    const before = notices.get(id) ?? { id, domain, kind, text: "", items: [], reading: null, failed: false };
    notices.set(id, { ...before, ...patch });
    set({});
  }

  function persist(): Promise<boolean> {
    return leftoversLoaded.then(() => savePendingChains([...chains.values()]));
  }

  function saved(failure: SaveFailure | null) {
    if (failure) set({ saveFailure: saveFailureText(failure) });
    else if (state.saveFailure !== null) set({ saveFailure: null });
  }

  function stopPoll() {
    if (poll) clearInterval(poll.timer);
    poll = null;
  }

  // Runs the poll for the current store: at once, then every 10 s while an
  // operation is running or created, else every 60 s. A tick is skipped while
  // the one before it is still waiting for its replies.
  function reconcilePoll() {
    const key = running ? storeKey(state.currentStore) : null;
    if (key === null) return stopPoll();
    const active = anyActive(rawJobs);
    if (poll && poll.key === key && poll.active === active) return;
    stopPoll();
    const p = { key, active, timer: undefined as unknown as ReturnType<typeof setInterval>, inFlight: false };
    poll = p;
    const tick = () => {
      if (p.inFlight) return;
      p.inFlight = true;
      void Promise.allSettled([refreshCurrentStore(), fetchBulkOperations()]).then(() => {
        p.inFlight = false;
      });
    };
    p.timer = setInterval(tick, active ? POLL_ACTIVE_MS : POLL_IDLE_MS);
    tick();
  }

  async function refreshCurrentStore(): Promise<boolean> {
    const current = state.currentStore;
    if (!current) return false;
    const mine = epoch;
    console.log("[refreshCurrentStore] → invoking verify_store", {
      id: current.id,
      domain: current.domain,
      products: current.products,
      variants: current.variants,
    });
    try {
      const latest = await verifyStore({ domain: current.domain, token: current.token });
      if (mine !== epoch || !state.currentStore) return false;
      const { token: _token, ...shown } = latest;
      void _token;
      console.log("[refreshCurrentStore] ✓ latestDetails", shown);
      const base = state.currentStore;
      if (removed.has(base.id) || !state.stores.some((s) => s.id === base.id)) return false;
      const merged: StoreRecord = { ...base, ...latest, id: base.id };
      console.log("[refreshCurrentStore] merged store", {
        products: merged.products,
        variants: merged.variants,
        currency: merged.currency,
      });
      const stores = state.stores.map((s) => (s.id === merged.id ? merged : s));
      set({ currentStore: merged, lastSyncedTime: Date.now(), stores });
      saved(await saveStores(stores.filter((s) => !removed.has(s.id))));
      return true;
    } catch (e) {
      console.error("[refreshCurrentStore] ✗ failed:", e);
      if (mine === epoch) handleApiError(e);
      return false;
    }
  }

  function handleApiError(error: unknown) {
    if (isAuthFailure(errorText(error))) disconnectStore();
  }

  async function fetchBulkOperations(): Promise<void> {
    const current = state.currentStore;
    if (!current) return;
    const seq = ++fetchSeq;
    const mine = epoch;
    try {
      const ops = await getBulkOperations({ domain: current.domain, token: current.token });
      if (mine !== epoch || seq < appliedSeq) return;
      appliedSeq = seq;
      listedEpoch = epoch;
      replaceList(merchantJobs(ops.map(toBulkJob)));
    } catch (e) {
      console.error("Failed to fetch bulk operations:", e);
    }
  }

  function replaceList(jobs: BulkJob[]) {
    rawJobs = jobs;
    const seen = observeList(memory, jobs);
    set({ jobs: sortJobs(jobs), listings: state.listings + 1 });
    for (const job of seen.announce) {
      const { title, body } = announcement(job);
      void notify(title, body);
      followOn(job);
    }
    // A chain queued behind an operation that had already finished when the
    // first list arrived still runs (or is skipped).
    for (const job of seen.baselineFinished) followOn(job);
    inspectImports(jobs);
  }

  function followOn(job: BulkJob) {
    const entry = queue.get(job.id);
    if (!entry) return;
    queue.delete(job.id);
    if (job.status === "Completed") void startNextPhase(entry, job.id);
    else {
      chains.delete(job.id);
      void persist();
      const { title, body } = skippedChain(job.status, entry.ops);
      void notify(title, body);
    }
  }

  // Starts the first phase of a chain whose previous operation completed;
  // on disk it is marked as being sent until the store answers. A chain of
  // an earlier run reads the store first and sends only the lines whose
  // cells the store kept as they were planned on.
  async function startNextPhase(entry: FollowupEntry, afterId: string) {
    const [planned, ...rest] = entry.ops;
    if (!planned) return;
    let phase: FollowupImportOp | null = planned;
    if (entry.checked) {
      const checked = await checkedPhase(entry, afterId, planned);
      if (checked === undefined) return;
      phase = checked;
      if (!phase) {
        // Nothing of it is sent: the next phase needs nothing of it either.
        const chain = chains.get(afterId);
        if (rest.length > 0 && chain) {
          chains.set(afterId, { ...chain, afterLabel: planned.label, ops: rest, state: "waiting" });
          await persist();
          return startNextPhase({ ...entry, ops: rest }, afterId);
        }
        chains.delete(afterId);
        void persist();
        return;
      }
    }
    const chain = chains.get(afterId);
    if (chain) {
      chains.set(afterId, { ...chain, state: "starting" });
      await persist();
    }
    let opId: string;
    try {
      const op = await startImportPhase(entry.domain, entry.token, phase.mutation, phase.jsonl, {
        kind: entry.kind,
        label: phase.label,
      });
      opId = op.id;
    } catch (e) {
      const text = errorText(e);
      chains.delete(afterId);
      void persist();
      console.error("[StoreContext] queued follow-on import failed:", text);
      if (isLostReply(text)) {
        await fetchBulkOperations();
        void notify(`${phase.label} may have started`, text);
      } else void notify(`${phase.label} failed`, text);
      return;
    }
    rememberLineSources(opId, phase.lineSources);
    chains.delete(afterId);
    if (rest.length > 0) {
      queue.set(opId, { ...entry, ops: rest });
      chains.set(opId, { domain: entry.domain, kind: entry.kind, afterId: opId, afterLabel: phase.label, ops: rest, state: "waiting" });
    }
    void persist();
    await fetchBulkOperations();
    void notify(`${phase.label} queued`, operationName(opId));
  }

  // A kept phase against the store now: the lines that may start (null:
  // none), or undefined when the store could not be read (the phase is
  // offered again).
  async function checkedPhase(entry: FollowupEntry, afterId: string, phase: FollowupImportOp) {
    const noun = entry.kind === "products_import" ? "product" : "collection";
    const id = `${afterId}\n${phase.label}`;
    const say = (patch: Partial<PhaseNotice>) => notice(id, entry.domain, entry.kind, patch);
    say({ text: `${phase.label}: reading the store before it starts`, items: [], reading: null, failed: false });
    const show = (r: Reading) => say({ reading: readingText(r) });
    try {
      if (!phase.base) throw new Error("it was kept without the store's values it was planned on");
      const checked = await checkKeptPhase(entry, phase, phase.base, show);
      const n = checked.held.length;
      if (n === 0) {
        notices.delete(id);
        set({});
      } else {
        const text = checked.op
          ? `${phase.label} started without ${counted(n, noun)} the store changed since the plan; ${n === 1 ? "it keeps" : "they keep"} the store's values:`
          : `${phase.label} was not started: the store changed ${n === 1 ? `the ${noun}` : `all ${counted(n, noun)}`} it writes since the plan, and ${n === 1 ? "it keeps" : "they keep"} the store's values:`;
        say({ text, items: checked.held, reading: null });
        void notify(`${phase.label}: ${counted(n, noun)} held back`, checked.held[0]);
      }
      return checked.op;
    } catch (e) {
      const text = errorText(e);
      console.error("[StoreContext] the store read before a kept phase failed:", text);
      say({ text: `${phase.label} was not started: ${text}. Start it again to read the store again.`, reading: null, failed: true });
      leftover.add(afterId);
      set({});
      return undefined;
    }
  }

  function inspectImports(jobs: BulkJob[]) {
    for (const job of jobs) {
      if (job.type !== "Import" || !job.resultUrl || inspected.has(job.id)) continue;
      inspected.add(job.id);
      inspectImportResult(job.resultUrl).then(
        (summary) => set({ importErrorCounts: { ...state.importErrorCounts, [job.id]: summary.errorCount } }),
        (e) => console.error("[StoreContext] background inspect failed for", job.id, e),
      );
    }
  }

  // Leaving the store screens' re-authentication by any way but a new
  // re-authentication: the next connect form opens empty.
  const freshForm = { prefilledShop: null, authError: null } as const;

  function disconnectStore() {
    set({ currentStore: null, authStep: "connect", ...freshForm });
  }

  const actions: StoreActions = {
    setAuthStep: (authStep) => set({ authStep, ...freshForm }),
    setSwitcherOpen: (switcherOpen) => set({ switcherOpen }),
    setDialogOpen: (dialogOpen) => set({ dialogOpen }),

    async switchStore(id) {
      const record = state.stores.find((s) => s.id === id);
      if (!record) return;
      set({ currentStore: record, ...freshForm });
      saved(await saveCurrentStoreId(id));
    },

    async removeStore(id) {
      removed.add(id);
      await removeSavedStore(id, saved);
      const stores = (await loadStores()).filter((s) => !removed.has(s.id));
      const patch: Partial<StoreState> = { stores };
      if (state.currentStore?.id === id) patch.currentStore = null;
      if (stores.length === 0) patch.authStep = "connect";
      set(patch);
    },

    connectStore(domain, token) {
      set({ authError: null, connectingCredentials: { domain, token }, authStep: "connecting", prefilledShop: null });
    },

    async handleAuthSuccess(profile) {
      set({ authError: null });
      const record = await addStore(profile, saved);
      removed.delete(record.id);
      const stores = await loadStores();
      set({ stores, currentStore: record, connectingCredentials: null });
    },

    handleAuthFailure(message) {
      set({ authError: message, authStep: "connect", connectingCredentials: null });
    },

    disconnectStore,

    reauthStore(id) {
      const record = state.stores.find((s) => s.id === id);
      if (!record) return;
      set({ prefilledShop: storeAddress(record), authError: null, currentStore: null, authStep: "connect" });
    },

    refreshCurrentStore,
    handleApiError,

    async toggleTheme(dark) {
      set({ dark });
      saved(await saveSetting("theme", dark ? "dark" : "light", "theme"));
    },
    async updateAccent(accent) {
      set({ accent });
      saved(await saveSetting("accent", accent, "accent"));
    },
    async updateDensity(density) {
      set({ density });
      saved(await saveSetting("density", density, "density"));
    },

    fetchBulkOperations,

    queueFollowupImports(opId, ops, kind, afterLabel) {
      const current = state.currentStore;
      if (!current) {
        console.warn("[queueFollowupImports] no current store, dropping");
        return;
      }
      if (ops.length === 0) return;
      queue.set(opId, { domain: current.domain, token: current.token, kind, ops: [...ops] });
      const label = afterLabel ?? rawJobs.find((j) => j.id === opId)?.meta?.label ?? operationName(opId);
      chains.set(opId, { domain: current.domain, kind, afterId: opId, afterLabel: label, ops: [...ops], state: "waiting" });
      void persist();
    },

    // Where the import left off: at once after a completed operation, else
    // when the one it waits on completes. Each phase reads the store again
    // before it starts.
    startPendingImport(id) {
      const current = state.currentStore;
      const chain = chains.get(id);
      const offered = state.pendingImports.find((p) => p.id === id);
      if (!current || !chain || !offered?.canStart || chain.domain !== current.domain) return;
      leftover.delete(id);
      const entry: FollowupEntry = { domain: chain.domain, token: current.token, kind: chain.kind, ops: chain.ops, checked: true };
      // A phase that reached the store: the rest wait on its operation.
      const reached = sentFate(chain);
      if (reached !== null && reached !== "absent") {
        chains.delete(id);
        const rest = { ...entry, ops: chain.ops.slice(1) };
        chains.set(reached.id, { ...chain, afterId: reached.id, afterLabel: chain.ops[0].label, ops: rest.ops, state: "waiting" });
        void persist();
        if (reached.status === "Completed") void startNextPhase(rest, reached.id);
        else queue.set(reached.id, rest);
        set({});
        return;
      }
      const status = rawJobs.find((j) => j.id === id)?.status;
      if (status === "Completed") void startNextPhase(entry, id);
      else queue.set(id, entry);
      set({});
    },

    discardPendingImport(id) {
      if (!leftover.has(id)) return;
      leftover.delete(id);
      chains.delete(id);
      void persist();
      set({});
    },

    dismissPhaseNotice(id) {
      if (notices.delete(id)) set({});
    },

    dismissSaveFailure: () => set({ saveFailure: null }),
  };
  snapshot = { ...state, ...actions };

  async function load() {
    await options.startAfter;
    try {
      const stores = await loadStores();
      const savedId = await loadCurrentStoreId();
      const theme = await loadSetting("theme");
      if (theme === "dark" || theme === "light") set({ dark: theme === "dark" });
      const patch: Partial<StoreState> = { stores };
      const accent = await loadSetting("accent");
      if (typeof accent === "string" && accent !== "") patch.accent = accent;
      const density = await loadSetting("density");
      if (density === "compact" || density === "comfortable") patch.density = density;
      const open = savedId === null ? undefined : stores.find((s) => s.id === savedId);
      if (open) {
        patch.currentStore = open;
        patch.lastSyncedTime = Date.now();
      } else if (stores.length > 0) {
        if (savedId !== null) saved(await saveCurrentStoreId(null));
        patch.authStep = "select";
      } else {
        patch.authStep = "connect";
      }
      set({ ...patch, loading: false });
    } catch (e) {
      console.error("Initialization failed:", e);
      set({ authStep: "connect", loading: false });
    }
    // After the first screen: the phases an earlier run left.
    for (const chain of await loadPendingChains()) {
      if (chains.has(chain.afterId)) continue;
      chains.set(chain.afterId, chain);
      leftover.add(chain.afterId);
    }
    leftoversRead();
    set({});
  }

  return {
    ...actions,
    getState: () => snapshot,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      running = true;
      if (!started) started = load();
      else reconcilePoll();
      return started;
    },
    stop() {
      running = false;
      epoch++;
      stopPoll();
    },
    closeQuestion() {
      let waiting = 0;
      for (const [id, chain] of chains) if (!leftover.has(id)) waiting += chain.ops.length;
      return closeQuestion(waiting);
    },
  };
}
