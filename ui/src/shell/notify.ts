// Desktop notifications with the permission settled once per run.
import { errorText, invoke } from "./invoke";

let permission: Promise<boolean> | undefined;

async function probe(): Promise<boolean> {
  try {
    const decided = typeof Notification !== "undefined" ? Notification.permission : "default";
    if (decided !== "default") return decided === "granted";
    if (await invoke<boolean>("plugin:notification|is_permission_granted")) return true;
    return (await invoke<string>("plugin:notification|request_permission")) === "granted";
  } catch (e) {
    console.warn("[notify] permission probe failed:", errorText(e));
    return false;
  }
}

export async function notify(title: string, body: string): Promise<void> {
  permission ??= probe();
  if (!(await permission)) return;
  invoke("plugin:notification|notify", { options: { title, body } }).catch((e) =>
    console.warn("[notify] sendNotification failed:", errorText(e)),
  );
}

// Tests only.
export function forgetPermission(): void {
  permission = undefined;
}
