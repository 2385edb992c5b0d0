// The verification screen: four timed steps around `verify_store`.
import { useEffect, useState } from "react";
import { CircleCheckIcon, CircleIcon, Loader2Icon } from "lucide-react";
import { verifyStore, type ShopInfo } from "../generated/commands";
import { Card } from "../components/ui";
import { cn } from "../lib/cn";
import { runVerification, stepState, VERIFY_STEPS } from "./verification";

export interface VerifyingStoreProps {
  domain: string;
  token: string;
  onSuccess: (profile: ShopInfo) => Promise<void> | void;
  onFailure: (text: string) => void;
}

export function VerifyingStore({ domain, token, onSuccess, onFailure }: VerifyingStoreProps) {
  const [step, setStep] = useState(0);
  useEffect(() => {
    let abandoned = false;
    void runVerification({
      domain,
      token,
      verify: verifyStore,
      onStep: setStep,
      onSuccess,
      onFailure,
      abandoned: () => abandoned,
    });
    return () => {
      abandoned = true;
    };
    // The run belongs to this domain and token; new callbacks do not restart it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [domain, token]);

  return (
    <Card className="w-[360px] items-center gap-3 px-6 py-7 text-center shadow-lg shadow-black/5" data-testid="verifying">
      <Loader2Icon className="size-7 animate-spin text-muted-foreground" />
      <div className="grid gap-1">
        <h1 className="text-base font-semibold">Verifying credentials…</h1>
        <p className="text-muted-foreground">
          Authenticating with <span className="font-medium text-foreground">{domain}</span>
        </p>
      </div>
      <ul className="mt-2 grid w-full gap-2 text-left">
        {VERIFY_STEPS.map((label, i) => {
          const state = stepState(i + 1, step);
          return (
            <li
              key={label}
              data-testid="verify-step"
              data-state={state}
              className={cn("flex items-center gap-2.5 rounded-md px-2 py-1.5", state === "pending" && "opacity-50", state === "loading" && "bg-muted/60")}
            >
              {state === "done" ? (
                <CircleCheckIcon className="size-4 text-emerald-600 dark:text-emerald-400" />
              ) : state === "loading" ? (
                <Loader2Icon className="size-4 animate-spin text-foreground" />
              ) : (
                <CircleIcon className="size-4 text-muted-foreground" />
              )}
              <span className={cn(state === "loading" && "font-medium")}>{label}</span>
            </li>
          );
        })}
      </ul>
    </Card>
  );
}
