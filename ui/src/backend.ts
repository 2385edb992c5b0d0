// Small wrappers over the generated bindings that several screens share.
import {
  inspectBulkResult,
  startBulkImport,
  type BulkOperation,
  type BulkResultSummary,
  type JobMeta,
  type LineSource,
} from "./generated/commands";

// Starts one import phase; `meta` is sent as null when the caller has none.
export function startImportPhase(
  domain: string,
  token: string,
  mutation: string,
  jsonl: string,
  meta?: JobMeta | null,
): Promise<BulkOperation> {
  return startBulkImport({ domain, token, mutationString: mutation, jsonlContent: jsonl, meta: meta ?? null });
}

// With the plan's line sources a failed line is named by its CSV rows.
export function inspectImportResult(url: string, lineSources: LineSource[] | null = null): Promise<BulkResultSummary> {
  return inspectBulkResult({ url, lineSources });
}
