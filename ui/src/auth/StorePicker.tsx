// The saved stores: open one, remove one (after a confirmation), or add one.
import { useState } from "react";
import { ChevronRightIcon, PlusIcon, ShieldCheckIcon, Trash2Icon } from "lucide-react";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  Badge,
  Card,
} from "../components/ui";
import { storeAddress, type StoreRecord } from "../stores";
import { StoreAvatar } from "./StoreAvatar";
import { StoreMark } from "./AuthBackdrop";

export interface StorePickerProps {
  stores: StoreRecord[];
  lastOpenedId?: string | null;
  onSelectStore: (id: string) => void;
  onAddNewStore: () => void;
  onRemoveStore: (id: string) => Promise<void> | void;
}

export function StorePicker({ stores, lastOpenedId, onSelectStore, onAddNewStore, onRemoveStore }: StorePickerProps) {
  const [confirming, setConfirming] = useState<StoreRecord | null>(null);
  // The saved current store is the one trace of which store was opened last.
  const lastOpened = stores.find((s) => s.id === lastOpenedId)?.id ?? stores[0]?.id;

  async function confirmRemove() {
    const store = confirming;
    setConfirming(null);
    if (store) await onRemoveStore(store.id);
  }

  return (
    <Card className="w-[422px] gap-5 px-6 py-6 shadow-lg shadow-black/5" data-testid="store-picker">
      <div className="grid gap-3">
        <StoreMark />
        <div className="grid gap-1">
          <h1 className="text-lg leading-tight font-semibold tracking-tight">Open a store</h1>
          <p className="leading-relaxed text-muted-foreground">Pick a connected store, or add a new one. Credentials stay in your local secure store.</p>
        </div>
      </div>
      {stores.length > 0 ? (
        <div className="grid gap-2">
          <div className="flex items-center justify-between text-[11px] font-medium tracking-wide text-muted-foreground uppercase">
            <span>Your stores</span>
            <span className="normal-case tracking-normal">{stores.length} connected</span>
          </div>
          <ul className="-mx-1 grid max-h-[240px] gap-1 overflow-y-auto px-1 py-0.5">
            {stores.map((s) => (
              <li
                key={s.id}
                data-testid="picker-store"
                data-store-id={s.id}
                className="group flex items-center gap-1 rounded-lg border bg-background pr-2 transition-colors hover:bg-accent/60"
              >
                <button
                  type="button"
                  className="flex min-w-0 flex-1 items-center gap-3 rounded-lg p-2 text-left outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
                  onClick={() => onSelectStore(s.id)}
                >
                  <StoreAvatar store={s} size={34} />
                  <span className="grid min-w-0 flex-1 gap-0.5">
                    <span className="flex min-w-0 items-center gap-1.5">
                      <span className="truncate font-semibold">{s.name}</span>
                      <Badge variant="outline">{s.plan}</Badge>
                      {s.id === lastOpened && <Badge variant="success">Last opened</Badge>}
                    </span>
                    <span className="truncate text-xs text-muted-foreground">{storeAddress(s)}</span>
                  </span>
                </button>
                <button
                  type="button"
                  title="Remove store"
                  aria-label="Remove store"
                  onClick={() => setConfirming(s)}
                  className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground opacity-0 transition-[opacity,color,background-color] outline-none group-hover:opacity-100 hover:bg-destructive/10 hover:text-destructive focus-visible:opacity-100 focus-visible:ring-[3px] focus-visible:ring-ring/50"
                >
                  <Trash2Icon className="size-4" />
                </button>
                <ChevronRightIcon className="size-4 text-muted-foreground" />
              </li>
            ))}
          </ul>
        </div>
      ) : (
        <p className="rounded-lg border border-dashed py-4 text-center text-muted-foreground">No stores connected yet.</p>
      )}
      <button
        type="button"
        data-testid="add-store"
        onClick={onAddNewStore}
        className="flex h-9 w-full items-center justify-center gap-2 rounded-lg border border-dashed font-medium text-muted-foreground transition-colors outline-none hover:border-foreground/30 hover:bg-accent hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50"
      >
        <PlusIcon className="size-4" /> Connect a new store
      </button>
      <div className="flex items-center justify-center gap-1.5 text-xs text-muted-foreground">
        <ShieldCheckIcon className="size-3.5" /> Credentials are encrypted on this device
      </div>

      <AlertDialog open={confirming !== null} onOpenChange={(open) => !open && setConfirming(null)}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Remove this store?</AlertDialogTitle>
            <AlertDialogDescription>
              <b className="font-semibold text-foreground">{confirming?.name}</b> ({confirming ? storeAddress(confirming) : ""}) will be disconnected from this device. Its Admin API token will be deleted from your OS keychain. You can reconnect it later with the same credentials.
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel autoFocus>Cancel</AlertDialogCancel>
            <AlertDialogAction variant="destructive" onClick={() => void confirmRemove()}>
              Remove
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </Card>
  );
}
