// How long a job ran; a live job's time ticks every second.
import { useEffect, useState } from "react";
import type { BulkJob } from "../stores";
import { formatDuration, isFinished } from "./format";

export function JobDurationCell({ job }: { job: BulkJob }) {
  const live = !isFinished(job.status);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!live) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [live]);

  const started = Number.isFinite(job.timestamp);
  const end = live ? now : job.completedAt;
  if (!started || end === undefined || !Number.isFinite(end))
    return <span className="text-muted-foreground">—</span>;
  return (
    <span data-testid="job-duration" className={live ? "tabular-nums" : "text-muted-foreground tabular-nums"}>
      {formatDuration(end - job.timestamp)}
    </span>
  );
}
