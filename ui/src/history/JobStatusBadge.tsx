// A job's status as a small tinted badge.
import { Loader2Icon } from "lucide-react";
import { Badge } from "../components/ui";
import { cn } from "../lib/cn";

function tone(status: string): string {
  if (status === "Completed") return "bg-emerald-500/15 text-emerald-600 dark:text-emerald-400";
  if (status === "Running" || status === "Created") return "bg-primary/15 text-primary";
  if (status === "Failed" || status === "Cancelled") return "bg-destructive/15 text-destructive";
  return "bg-amber-500/15 text-amber-600 dark:text-amber-400";
}

export function JobStatusBadge({ status }: { status: string }) {
  const live = status === "Running" || status === "Created";
  return (
    <Badge variant="outline" data-testid="job-status" className={cn("border-transparent", tone(status))}>
      {live && <Loader2Icon className="size-[11px]! animate-spin" aria-hidden />}
      {status}
    </Badge>
  );
}
