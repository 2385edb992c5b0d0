// One saved store: the verified profile plus the avatar's initials and colours.
import type { ShopInfo } from "../generated/commands";

export type StoreRecord = ShopInfo & { initials: string; grad: [string, string] };

export const storeGradients: [string, string][] = [
  ["hsl(142 60% 42%)", "hsl(142 65% 33%)"],
  ["hsl(217 75% 52%)", "hsl(221 70% 42%)"],
  ["hsl(28 70% 48%)", "hsl(22 72% 40%)"],
  ["hsl(280 55% 52%)", "hsl(286 55% 42%)"],
];

// The first characters of the first two words (split at single spaces).
export function storeInitials(name: string): string {
  return name
    .split(" ")
    .map((piece) => Array.from(piece)[0] ?? "")
    .join("")
    .slice(0, 2)
    .toUpperCase();
}

// The address shown for a store: its primary domain when set, else its domain.
export function storeAddress(store: Pick<ShopInfo, "domain" | "primaryDomain">): string {
  return store.primaryDomain ? store.primaryDomain : store.domain;
}
