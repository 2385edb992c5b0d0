// The store as a plan was made on: each page hands over what it read before
// the plan, and the phases that wait behind the first take from it the
// store's cells of what they write, so that a phase started in a later run
// can tell what the store changed since.
import type { FollowupImportOp } from "../stores/watch";
import { baseOf, type PlanStore } from "../stores/keptPhase";

const stores = new WeakMap<object, PlanStore>();

// The plan, remembered with the store it was made on.
export function keepPlanStore<P extends object>(plan: P, store: PlanStore): P {
  stores.set(plan, store);
  return plan;
}

// The later phases with their bases; a failed read fails the whole, before
// anything is sent.
export async function withBases(ops: FollowupImportOp[], plan: object, store: { domain: string; token: string }): Promise<FollowupImportOp[]> {
  const made = stores.get(plan);
  if (!made) return ops;
  const out: FollowupImportOp[] = [];
  for (const op of ops) out.push({ ...op, base: await baseOf(op, made, store) });
  return out;
}
