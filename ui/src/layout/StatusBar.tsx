// The line at the bottom of the page column: the open store's counts, plan,
// token scopes, the API version and the connection with its last sync.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { DollarSignIcon, KeyRoundIcon, LayersIcon, PackageIcon, RefreshCwIcon, TagIcon } from "lucide-react";
import { getAccessScopes } from "../generated/commands";
import { Popover, PopoverContent, PopoverTrigger, Spinner } from "../components/ui";
import { useStore, type StoreRecord } from "../stores";
import { errorText } from "../shell/invoke";
import { cn } from "../lib/cn";
import { formatLastSync } from "./formatLastSync";
import { nounFor } from "../lib/numbers";

export const API_VERSION = "2026-04";
export const SCOPES_FRESH_MS = 300_000;

export function scopesQuery(store: Pick<StoreRecord, "domain" | "token"> | null) {
  const domain = store?.domain ?? "";
  const token = store?.token ?? "";
  return {
    queryKey: ["accessScopes", domain] as const,
    queryFn: () => getAccessScopes({ domain, token }),
    enabled: domain !== "" && token !== "",
    staleTime: SCOPES_FRESH_MS,
  };
}

// The scope count shown in the bar: "…" while loading, "?" without a list.
export function scopesCountText(q: { isLoading: boolean; data?: string[] }): string {
  if (q.isLoading) return "…";
  return q.data ? String(q.data.length) : "?";
}

// The label beside "Connected": "just now" until a sync time is known, then
// its age, recomputed every 10 s.
export function useLastSyncLabel(lastSyncedTime: number | null): string {
  const [label, setLabel] = useState("just now");
  useEffect(() => {
    if (lastSyncedTime === null) return;
    setLabel(formatLastSync(lastSyncedTime));
    const timer = setInterval(() => setLabel(formatLastSync(lastSyncedTime)), 10_000);
    return () => clearInterval(timer);
  }, [lastSyncedTime]);
  return label;
}

const Bar = () => <span aria-hidden className="h-3 w-px shrink-0 bg-border" />;

function Item({ icon, children }: { icon: ReactNode; children: ReactNode }) {
  return (
    <span className="inline-flex items-center gap-1 whitespace-nowrap [&_svg]:size-3.5 [&_svg]:shrink-0">
      {icon}
      <span>{children}</span>
    </span>
  );
}

// One entry of the bar's fitted part, as tall as the bar, after a thin bar
// unless it comes first.
function Segment({ first, className, children }: { first?: boolean; className?: string; children: ReactNode }) {
  return (
    <span className={cn("inline-flex h-7 items-center gap-2", !first && "ml-2", className)}>
      {!first && <Bar />}
      {children}
    </span>
  );
}

// The entries that do not fit the bar's width wrap onto a second line, which
// the bar clips: the rightmost go first, and an entry is shown whole or not
// at all. A clipped entry leaves the keyboard order too.
function Fitted({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const group = ref.current;
    if (!group || typeof IntersectionObserver === "undefined") return;
    const seen = new IntersectionObserver(
      (entries) => {
        for (const e of entries) (e.target as HTMLElement).inert = e.intersectionRatio < 0.5;
      },
      { root: group, threshold: [0, 0.5, 1] },
    );
    for (const child of group.children) seen.observe(child);
    return () => seen.disconnect();
  }, []);
  return (
    <div ref={ref} data-testid="status-fitted" className="flex h-7 min-w-0 flex-1 flex-wrap items-center overflow-hidden">
      {/* Lets the first entry wrap away too: a line always keeps its first item. */}
      <span aria-hidden className="h-7 w-0" />
      {children}
    </div>
  );
}

function ScopesPanel({ q }: { q: ReturnType<typeof useQuery<string[]>> }) {
  const list = q.data;
  return (
    <div className="flex flex-col gap-2.5">
      <div className="flex items-center gap-2">
        <KeyRoundIcon className="size-4 text-muted-foreground" />
        <span className="font-semibold">Token scopes</span>
        {list && <span className="ml-auto text-xs text-muted-foreground">{list.length} total</span>}
      </div>
      {q.isLoading ? (
        <div className="flex items-center gap-2 text-muted-foreground">
          <Spinner className="size-3.5" />
          Loading scopes…
        </div>
      ) : q.isError ? (
        <p className="break-words text-destructive">{errorText(q.error)}</p>
      ) : list && list.length === 0 ? (
        <p className="text-muted-foreground">No scopes returned — token may be invalid.</p>
      ) : list ? (
        <>
          <div className="flex flex-wrap gap-1">
            {list.map((s) => (
              <span
                key={s}
                data-testid="scope-chip"
                className={cn(
                  "rounded border px-1.5 py-0.5 font-mono text-[11px]",
                  s.startsWith("write_")
                    ? "border-amber-300 bg-amber-50 text-amber-800 dark:border-amber-800 dark:bg-amber-950 dark:text-amber-300"
                    : "border-border bg-muted/60 text-muted-foreground",
                )}
              >
                {s}
              </span>
            ))}
          </div>
          <p className="text-xs leading-relaxed text-muted-foreground">
            Read-only scopes are neutral; write scopes are amber. To change scopes, regenerate the token in Shopify admin and reauthenticate this store.
          </p>
        </>
      ) : null}
    </div>
  );
}

export function StatusBar({ currentStore }: { currentStore: StoreRecord }) {
  const { lastSyncedTime, refreshCurrentStore } = useStore();
  const label = useLastSyncLabel(lastSyncedTime);
  const [refreshing, setRefreshing] = useState(false);
  const q = useQuery(scopesQuery(currentStore));

  async function refresh() {
    if (refreshing) return;
    setRefreshing(true);
    try {
      await refreshCurrentStore();
    } finally {
      setRefreshing(false);
    }
  }

  return (
    <footer
      data-testid="status-bar"
      className="flex h-7 shrink-0 items-center gap-2.5 overflow-hidden border-t bg-background px-3 text-xs whitespace-nowrap text-muted-foreground"
    >
      {/* Below 768 px the sidebar is not in place: the bar names the open store. */}
      <span data-testid="status-store" className="max-w-[40%] min-w-0 shrink truncate font-semibold text-foreground md:hidden">
        {currentStore.name}
      </span>
      <Fitted>
        <Segment first>
          <Item icon={<PackageIcon />}>
            <b className="font-semibold text-foreground">{currentStore.products}</b> {nounFor(currentStore.products, "product")}
          </Item>
        </Segment>
        <Segment>
          <Item icon={<LayersIcon />}>
            <b className="font-semibold text-foreground">{currentStore.variants === "" ? "—" : currentStore.variants}</b> {nounFor(currentStore.variants, "variant")}
          </Item>
        </Segment>
        <Segment>
          <Item icon={<DollarSignIcon />}>{currentStore.currency}</Item>
        </Segment>
        <Segment>
          <Item icon={<TagIcon />}>
            {" "}Plan: <b className="font-semibold text-foreground">{currentStore.plan}</b>
          </Item>
        </Segment>
        <Segment>
          <Popover>
            <PopoverTrigger asChild>
              <button
                type="button"
                data-testid="scopes-button"
                title="Click to view OAuth scopes for this token"
                className="inline-flex items-center gap-1.5 rounded px-1 py-0.5 transition-colors outline-none hover:bg-accent hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50"
              >
                <KeyRoundIcon className="size-3.5" />
                Scopes:
                <b className="font-semibold text-foreground tabular-nums" data-testid="scopes-count">
                  {scopesCountText(q)}
                </b>
              </button>
            </PopoverTrigger>
            <PopoverContent side="top" align="start" className="max-h-[60vh] w-[420px] overflow-y-auto">
              <ScopesPanel q={q} />
            </PopoverContent>
          </Popover>
        </Segment>
        <Segment first className="ml-auto pl-2.5">
          <span className="whitespace-nowrap">Admin API {API_VERSION}</span>
        </Segment>
      </Fitted>
      <Bar />
      <button
        type="button"
        data-testid="refresh-button"
        title="Refresh store data"
        disabled={refreshing}
        onClick={refresh}
        className="inline-flex shrink-0 items-center gap-1.5 rounded px-1 py-0.5 whitespace-nowrap transition-colors outline-none hover:bg-accent hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:opacity-60"
      >
        <span className="size-1.5 animate-pulse rounded-full bg-emerald-500" />
        <span className="text-foreground">Connected</span>
        <span className="text-[11px]">·</span>
        <RefreshCwIcon className={cn("size-3", refreshing && "animate-spin")} />
        <span className="text-[11px]" data-testid="last-sync">
          {refreshing ? "syncing…" : label}
        </span>
      </button>
    </footer>
  );
}
