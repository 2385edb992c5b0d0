// The timed four-step verification of a domain and token. It can be
// abandoned at every wait; an abandoned run calls neither outcome.
import type { ShopInfo } from "../generated/commands";
import { errorText } from "../shell/invoke";

export const VERIFY_STEPS = ["Reached Admin API", "Validated access scopes", "Loading store profile…", "Counting catalog"] as const;

export interface VerifyRun {
  domain: string;
  token: string;
  verify: (args: { domain: string; token: string }) => Promise<ShopInfo>;
  onStep: (step: number) => void;
  onSuccess: (profile: ShopInfo) => Promise<void> | void;
  onFailure: (text: string) => void;
  abandoned: () => boolean;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function runVerification(run: VerifyRun): Promise<void> {
  try {
    run.onStep(1);
    await wait(600);
    if (run.abandoned()) return;
    run.onStep(2);
    await wait(600);
    if (run.abandoned()) return;
    run.onStep(3);
    const profile = await run.verify({ domain: run.domain, token: run.token });
    if (run.abandoned()) return;
    await wait(400);
    run.onStep(4);
    await wait(500);
    if (run.abandoned()) return;
    await run.onSuccess(profile);
  } catch (e) {
    console.error("Verification failed:", e);
    if (!run.abandoned()) run.onFailure(errorText(e));
  }
}

// The look of row k (1 to 4) at a step.
export function stepState(row: number, step: number): "done" | "loading" | "pending" {
  return step > row ? "done" : step === row ? "loading" : "pending";
}
