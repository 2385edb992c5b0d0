// The coverage summary of a translations export and the count of the rows a
// filter lets through, computed from the summary's combos alone.

import type { TranslationDownloadFilter, TranslationDownloadSummary } from "../generated/commands";

export type { TranslationCoverageCombo, TranslationDownloadFilter, TranslationDownloadSummary } from "../generated/commands";

const lets = (chosen: string[], value: string | undefined) =>
  chosen.length === 0 || (value !== undefined && chosen.includes(value));

// An empty group lets every value through; the groups must all hold.
export function matchCount(summary: TranslationDownloadSummary | null, filter: TranslationDownloadFilter): number {
  if (!summary) return 0;
  let n = 0;
  for (const c of summary.combos)
    if (
      lets(filter.fields, summary.fields[c.field]) &&
      lets(filter.statuses, summary.statuses[c.status]) &&
      lets(filter.markets, summary.markets[c.market])
    )
      n += c.n;
  return n;
}

// The file name the save dialog offers.
export const defaultFileName = (resourceType: string, targetLocale: string) =>
  `translations-${resourceType}-${targetLocale}.csv`;
