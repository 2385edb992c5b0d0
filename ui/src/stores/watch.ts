// The pieces of the operation watch that need no timers: the job records the
// pages see, their order, and which operations a new list announces.
import type { BulkOperation, JobMeta, LineSource } from "../generated/commands";
import { groupedDigits } from "../lib/numbers";
import type { StoreBase } from "./keptPhase";

export interface BulkJob {
  id: string;
  type: "Import" | "Export";
  name: string;
  status: string;
  count: string;
  timestamp: number;
  completedAt?: number;
  resultUrl: string | null;
  meta: JobMeta | null;
}

// One queued phase of a multi-phase import.
export interface FollowupImportOp {
  mutation: string;
  jsonl: string;
  label: string;
  // Where each of its lines came from in the CSV, when the plan says.
  lineSources?: LineSource[];
  // The store's cells of what each line writes, as they were when it was planned.
  base?: StoreBase;
}

export type ImportKind = "products_import" | "collections_import";

export interface FollowupEntry {
  domain: string;
  token: string;
  kind: ImportKind;
  ops: FollowupImportOp[];
  // A chain of an earlier run: each phase reads the store again before it starts.
  checked?: boolean;
}

export const FINISHED = new Set(["Completed", "Failed", "Cancelled"]);
export const ACTIVE = new Set(["Running", "Created"]);

// The backend writes every count as "N objects": grouped as the interface
// writes numbers, and one object said so.
export function objectCountText(count: string): string {
  const m = /^(\d+) objects$/.exec(count);
  if (!m) return count;
  return m[1] === "1" ? "1 object" : groupedDigits(m[1]) + " objects";
}

export function toBulkJob(op: BulkOperation): BulkJob {
  const job: BulkJob = {
    id: op.id,
    type: op.type === "Import" ? "Import" : "Export",
    name: op.name,
    status: op.status,
    count: objectCountText(op.count),
    timestamp: Date.parse(op.createdAt),
    resultUrl: op.resultUrl ?? null,
    meta: op.meta ?? null,
  };
  if (op.completedAt !== undefined && op.completedAt !== null) job.completedAt = Date.parse(op.completedAt);
  return job;
}

// Newest first; a missing or unreadable time counts as 0; ties keep the order.
export function sortJobs(jobs: BulkJob[]): BulkJob[] {
  const t = (j: BulkJob) => (Number.isFinite(j.timestamp) ? j.timestamp : 0);
  return jobs
    .map((job, i) => ({ job, i }))
    .sort((a, b) => t(b.job) - t(a.job) || a.i - b.i)
    .map((x) => x.job);
}

// The merchant's jobs: the program's own store checks are left out, and as
// many are kept as the list always showed.
export const MERCHANT_JOBS = 10;
export const merchantJobs = (jobs: BulkJob[]) => jobs.filter((j) => j.meta?.kind !== "store_lookup").slice(0, MERCHANT_JOBS);

export const anyActive = (jobs: BulkJob[]) => jobs.some((j) => ACTIVE.has(j.status));

// What the watch remembers between lists, for the life of the page.
export interface WatchMemory {
  previous: Map<string, string> | null; // null until the baseline list
  announced: Set<string>;
}

export const newWatchMemory = (): WatchMemory => ({ previous: null, announced: new Set() });

export interface Observation {
  announce: BulkJob[]; // newly finished, to notify, in list order
  baselineFinished: BulkJob[]; // finished in the baseline list (no notification)
}

// Takes the next list (backend order) and updates the memory.
export function observeList(memory: WatchMemory, jobs: BulkJob[]): Observation {
  const out: Observation = { announce: [], baselineFinished: [] };
  if (memory.previous === null) {
    for (const job of jobs) {
      if (FINISHED.has(job.status) && !memory.announced.has(job.id)) {
        memory.announced.add(job.id);
        out.baselineFinished.push(job);
      }
    }
  } else {
    for (const job of jobs) {
      const before = memory.previous.get(job.id);
      const wasFinished = before !== undefined && FINISHED.has(before);
      if (!wasFinished && FINISHED.has(job.status) && !memory.announced.has(job.id)) {
        memory.announced.add(job.id);
        out.announce.push(job);
      }
    }
  }
  memory.previous = new Map(jobs.map((j) => [j.id, j.status]));
  return out;
}

// The notification for an announced operation.
export function announcement(job: BulkJob): { title: string; body: string } {
  const word = job.type === "Import" ? "Import" : "Export";
  if (job.status === "Completed") return { title: `${word} finished`, body: `${job.name} · ${job.count}` };
  return { title: `${word} ${job.status.toLowerCase()}`, body: job.name };
}

export function skippedChain(status: string, ops: FollowupImportOp[]): { title: string; body: string } {
  return {
    title: "Follow-on import skipped",
    body: `Previous op ${status.toLowerCase()} — skipped: ${ops.map((o) => o.label).join(", ")}.`,
  };
}

// What became of a start whose answer never came: the import operation of
// that kind and label the list shows newer than `anchorId` (the operation
// the start followed, or the newest known before it); "absent" when a list
// read since the start reaches back to the anchor and shows none; null
// when the list cannot tell. `jobs` newest first.
export function startFate(
  jobs: BulkJob[],
  want: { kind: string; label: string; anchorId: string | null },
  listedSince: boolean,
): BulkJob | "absent" | null {
  for (const job of jobs) {
    if (job.id === want.anchorId) return listedSince ? "absent" : null;
    if (job.type === "Import" && job.meta?.kind === want.kind && job.meta?.label === want.label) return job;
  }
  return want.anchorId === null && listedSince ? "absent" : null;
}

// "Bulk Operation #" and the last "/" segment of an operation id.
export const operationName = (id: string) => `Bulk Operation #${id.split("/").pop() ?? id}`;
