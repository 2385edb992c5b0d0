// A store read the page waits on, watched while it runs: the backend keeps
// how far the read has got, and whether its store's requests wait for the
// store's request limit, under an id the page chooses; the page asks for it
// (read_progress), since nothing is pushed to the page.
import { readProgress, type ReadProgress } from "../generated/commands";
import { counted } from "../lib/numbers";

let lastId = 0;
export const POLL_MS = 400;

// "waiting for the store's request limit, about 16 seconds"
export const bucketWaitText = (seconds: number) => `waiting for the store's request limit, about ${counted(seconds, "second")}`;

// Runs `call` under a fresh id starting with `name` and tells `seen` what
// the backend reports, asking no more often than every POLL_MS and never
// twice at a time, until the call settles.
export async function watchRead<T>(name: string, call: (progressId: string) => Promise<T>, seen: (p: ReadProgress) => void): Promise<T> {
  const progressId = `${name}-${Date.now()}-${++lastId}`;
  let running = true;
  const poll = async () => {
    while (running) {
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
      if (!running) return;
      try {
        const p = await readProgress({ progressId });
        if (running && p) seen(p);
      } catch {
        // Progress is a courtesy: the read's own answer decides.
      }
    }
  };
  void poll();
  try {
    return await call(progressId);
  } finally {
    running = false;
  }
}
