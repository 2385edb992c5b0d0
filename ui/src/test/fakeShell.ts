// A fake desktop shell for the interface's tests: the key-value store file,
// the token store, notifications and any backend command, behind the same
// bridge the page uses. Commands can answer at once or be held and released.
import type { BulkOperation, ShopInfo } from "../generated/commands";

type Handler = (args: Record<string, unknown>) => unknown;

export interface Held {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

export class FakeShell {
  file = new Map<string, unknown>();
  tokens: Record<string, string> = {};
  calls: [string, Record<string, unknown>][] = [];
  notifications: { title: string; body: string }[] = [];
  handlers = new Map<string, Handler>();
  holding = new Set<string>();
  held: Held[] = [];
  saves = 0;

  constructor() {
    this.on("plugin:store|load", () => 1);
    this.on("plugin:store|get", (a) => (this.file.has(a.key as string) ? [this.file.get(a.key as string), true] : [null, false]));
    this.on("plugin:store|set", (a) => void this.file.set(a.key as string, structuredClone(a.value)));
    this.on("plugin:store|delete", (a) => void this.file.delete(a.key as string));
    this.on("plugin:store|save", () => void this.saves++);
    this.on("plugin:notification|is_permission_granted", () => true);
    this.on("plugin:notification|notify", (a) => {
      const o = a.options as { title: string; body: string };
      this.notifications.push({ title: o.title, body: o.body });
    });
    this.on("load_all_tokens", () => ({ ...this.tokens }));
    this.on("save_token", (a) => void (this.tokens[a.storeId as string] = a.token as string));
    this.on("delete_token", (a) => void delete this.tokens[a.storeId as string]);
    this.on("get_bulk_operations", () => []);
    this.on("get_access_scopes", () => ["read_products", "write_products"]);
    this.on("find_kept_rows", () => ({ rows: 0, here: 0, others: [] }));
    this.on("forget_kept_exports", () => null);
  }

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  // Calls of `cmd` wait until released.
  hold(cmd: string): this {
    this.holding.add(cmd);
    return this;
  }

  release(cmd: string, value?: unknown, fail = false) {
    const i = this.held.findIndex((h) => h.cmd === cmd);
    if (i < 0) throw new Error(`no held call of ${cmd}`);
    const [h] = this.held.splice(i, 1);
    if (fail) h.reject(value);
    else h.resolve(value !== undefined ? value : this.run(h.cmd, h.args));
  }

  count(cmd: string): number {
    return this.calls.filter(([c]) => c === cmd).length;
  }

  private run(cmd: string, args: Record<string, unknown>): unknown {
    const h = this.handlers.get(cmd);
    if (!h) throw `Command ${cmd} not found`;
    return h(args);
  }

  install() {
    window.__QUILLNEST__ = {
      invoke: (cmd, args = {}) => {
        this.calls.push([cmd, args]);
        if (this.holding.has(cmd)) return new Promise((resolve, reject) => this.held.push({ cmd, args, resolve, reject }));
        try {
          return Promise.resolve(this.run(cmd, args));
        } catch (e) {
          return Promise.reject(e);
        }
      },
    };
    return this;
  }
}

// A bare bridge that hands every call to `handler`; the calls made, in order.
export function installShell(handler: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: [string, Record<string, unknown>][] = [];
  window.__QUILLNEST__ = {
    invoke: async (cmd, args = {}) => {
      calls.push([cmd, args]);
      return handler(cmd, args);
    },
  };
  return calls;
}

export function shop(domain: string, extra: Partial<ShopInfo> = {}): ShopInfo {
  return {
    id: domain,
    name: "Test Store",
    domain,
    primaryDomain: null,
    plan: "Basic",
    products: "1,204",
    activeProducts: "1,100",
    variants: "3,310",
    currency: "USD",
    token: "",
    description: null,
    ownerName: null,
    ...extra,
  };
}

export function op(n: number, status: string, extra: Partial<BulkOperation> = {}): BulkOperation {
  return {
    id: `gid://shopify/BulkOperation/${n}`,
    type: "Export",
    name: `Bulk Operation #${n}`,
    status,
    count: status === "Completed" ? "12 objects" : "—",
    createdAt: new Date(Date.UTC(2026, 0, 1, 0, n)).toISOString(),
    resultUrl: null,
    ...extra,
  };
}
