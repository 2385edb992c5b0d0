// The native save dialog.
import { invoke } from "./invoke";

export interface SaveOptions {
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

// The chosen path, or null when the user cancelled.
export async function saveDialog(options: SaveOptions): Promise<string | null> {
  return (await invoke<string | null>("plugin:dialog|save", { ...options })) ?? null;
}

export const csvFilter = [{ name: "CSV", extensions: ["csv"] }];
