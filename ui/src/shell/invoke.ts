// The page's one road to the backend: the shell's command bridge.

type Bridge = { invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown> };

declare global {
  interface Window {
    __QUILLNEST__?: Bridge;
  }
}

export function hasShell(): boolean {
  return typeof window !== "undefined" && typeof window.__QUILLNEST__?.invoke === "function";
}

// Resolves with the command's JSON result; rejects with the error value the
// backend sent (normally its display text).
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = typeof window !== "undefined" ? window.__QUILLNEST__ : undefined;
  if (!bridge) return Promise.reject("The desktop shell is not available");
  return bridge.invoke(cmd, args) as Promise<T>;
}

// One text for anything caught: the value itself when it is a text, else its
// message, else its text form.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string")
    return (e as { message: string }).message;
  return String(e);
}
