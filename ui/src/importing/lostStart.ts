// A plan whose start lost its reply: the store may have made the operation.
// It stays marked with its file, and the history's list tells what became
// of it; until it tells that the store never got it, Apply asks first.
import type { BulkJob } from "../stores/watch";
import type { TakenCsv } from "./csvFile";

export interface LostStart {
  file: TakenCsv;
  // The first phase's label, and the newest operation listed before the start.
  label: string;
  anchorId: string | null;
  // The lists that had arrived by then: a later one was read after the start.
  listings: number;
  // The backend's text of the lost reply.
  text: string;
}

export interface LostStartView {
  text: string;
  // What the history shows of it.
  fate: string;
  // Why Apply asks first; null once the history shows the store never got it.
  ask: string | null;
}

export function lostStartView(lost: LostStart, fate: BulkJob | "absent" | null): LostStartView {
  if (fate === "absent")
    return { text: lost.text, fate: "History shows that it did not reach the store: Apply sends it.", ask: null };
  if (fate === null)
    return {
      text: lost.text,
      fate: "History does not show yet what became of it.",
      ask: "The store may have started this import already: its reply was lost after the file was sent, and History does not show yet what became of it. Applying it again may send the same changes twice.",
    };
  return {
    text: lost.text,
    fate: `History shows it as ${fate.name} (${fate.status}).`,
    ask: `This import reached the store as ${fate.name} (${fate.status}) though its reply was lost. Applying it again sends the same changes a second time.`,
  };
}
