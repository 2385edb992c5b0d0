// For tests: an import plan with nothing in it but what a case sets.
import type { ImportPlan } from "../generated/commands";

export function plan(extra: Partial<ImportPlan> = {}): ImportPlan {
  return {
    upsert: null, delete: null, variantDelete: null, metafields: null,
    upsertProductCount: 0, deleteProductCount: 0, variantDeleteCount: 0, metafieldsCount: 0,
    skippedRows: 0, skippedUnchangedRows: 0, refusedProductCount: 0,
    unknownMetafields: [], coercionErrors: [], refusals: [], guardWarnings: [], actedRowIndices: [], baseNotice: null,
    rewrittenCells: 0, comparedWith: [], storeOnlyRows: 0,
    ...extra,
  };
}
