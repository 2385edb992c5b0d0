// Small wrappers over the generated bindings that several screens share.
import { inspectBulkResult, startBulkImport, type BulkOperation, type BulkResultSummary, type JobMeta } from "./generated/commands";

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

export function inspectImportResult(url: string): Promise<BulkResultSummary> {
  return inspectBulkResult({ url });
}
