// The worker's entry: each message of the page is one request.
import { createCore } from "./core";
import type { Reply, Request } from "./protocol";

const scope = self as unknown as {
  postMessage(reply: Reply, transfer?: Transferable[]): void;
  onmessage: ((e: MessageEvent<Request>) => void) | null;
};
const handle = createCore((reply, transfer) => scope.postMessage(reply, transfer ?? []));
scope.onmessage = (e) => void handle(e.data);
