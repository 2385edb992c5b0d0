// The commands this frame calls, through the generated bindings.
import { verifyStore as verifyStoreBinding } from "./generated/commands";

// The fields of the verified store profile that this frame shows.
export type ShopSummary = { name: string; domain: string };

export async function verifyStore(args: { domain: string; token: string }): Promise<ShopSummary> {
  return (await verifyStoreBinding(args)) as ShopSummary;
}
