// The age of the last successful refresh, as the status bar shows it.
export function formatLastSync(time: number, now: number = Date.now()): string {
  const s = Math.floor((now - time) / 1000);
  if (s < 10) return "just now";
  if (s < 60) return `${s}s ago`;
  const m = Math.floor(s / 60);
  return m === 1 ? "1m ago" : `${m}m ago`;
}
