// The history's texts: when a job started, how long it ran, what it was.
import type { JobMeta } from "../generated/commands";
import { counted } from "../lib/numbers";

const FINISHED = new Set(["Completed", "Failed", "Cancelled", "Expired"]);
const PROBLEM = new Set(["Failed", "Cancelled", "Expired"]);

export const isFinished = (status: string) => FINISHED.has(status);
export const isCancellable = (status: string) => status === "Created" || status === "Running";
export const isProblem = (status: string, errorCount: number) => PROBLEM.has(status) || errorCount > 0;

const validTime = (t: number | undefined | null): t is number => typeof t === "number" && Number.isFinite(t);

export function formatRelativeTime(start: number | undefined | null, now: number = Date.now()): string {
  if (!validTime(start)) return "Unknown";
  const m = Math.floor((now - start) / 60000);
  if (m < 1) return "Just now";
  if (m === 1) return "1 min ago";
  if (m < 60) return `${m} mins ago`;
  const h = Math.floor(m / 60);
  if (h === 1) return "1 hour ago";
  if (h < 24) return `${h} hours ago`;
  const d = Math.floor(h / 24);
  if (d === 1) return "Yesterday";
  if (d < 7) return `${d} days ago`;
  return new Date(start).toLocaleDateString();
}

export function formatAbsoluteTime(start: number | undefined | null): string {
  if (!validTime(start)) return "Unknown";
  return new Date(start).toLocaleString(undefined, {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  });
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatDuration(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  if (hours > 0) return `${hours}h ${two(minutes)}m ${two(seconds)}s`;
  if (minutes > 0) return `${minutes}m ${two(seconds)}s`;
  return `${seconds}s`;
}

const KIND_LABELS: Record<string, string> = {
  products_export: "Products export",
  products_import: "Products import",
  collections_export: "Collections export",
  collections_import: "Collections import",
};

export function formatJobLabel(meta: JobMeta): string {
  if (meta.label) return meta.label;
  const fixed = KIND_LABELS[meta.kind];
  if (fixed) return fixed;
  const parts = (first: string, rest: (string | null | undefined)[]) =>
    [first, ...rest.filter((p): p is string => !!p)].join(" · ");
  if (meta.kind === "translations_export")
    return parts("Translations export", [meta.resourceType, meta.targetLocale, meta.market?.name]);
  if (meta.kind === "translations_import")
    return parts("Translations import", [meta.resourceType, meta.targetLocale, meta.market?.name]);
  return meta.kind;
}

// "1 error", "2 errors".
export const errorBadgeText = (n: number) => counted(n, "error");

// The accessible name of a row's action: the action and the job it acts on,
// so that the rows' buttons are told apart without their rows.
export function rowActionName(action: string, job: { name: string; meta: JobMeta | null }): string {
  return `${action}: ${job.meta ? `${formatJobLabel(job.meta)} (${job.name})` : job.name}`;
}

// "Bulk op #" and the last segment of the id.
export const shortOpName = (id: string) => `Bulk op #${id.split("/").pop() ?? id}`;
