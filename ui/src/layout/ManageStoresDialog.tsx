// The dialog in which saved stores are switched to, re-authenticated and removed.
import { EllipsisVerticalIcon, PlusIcon, RefreshCwIcon, Trash2Icon } from "lucide-react";
import {
  Badge,
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Menu,
  MenuContent,
  MenuItem,
  MenuSeparator,
  MenuTrigger,
} from "../components/ui";
import { StoreAvatar } from "../auth/StoreAvatar";
import { storeAddress, type StoreRecord } from "../stores";
import { cn } from "../lib/cn";

export interface ManageStoresDialogProps {
  stores: StoreRecord[];
  currentStore: StoreRecord | null;
  onClose: () => void;
  onSwitchStore: (id: string) => void;
  onRemoveStore: (id: string) => void;
  onConnectStore: () => void;
  onReauthStore: (id: string) => void;
  // Where the focus goes when the dialog closes: it is opened from a menu
  // item, which has closed with its menu by then.
  returnFocusTo?: () => HTMLElement | null;
}

export function ManageStoresDialog({
  stores,
  currentStore,
  onClose,
  onSwitchStore,
  onRemoveStore,
  onConnectStore,
  onReauthStore,
  returnFocusTo,
}: ManageStoresDialogProps) {
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent
        className="max-w-[520px] gap-0 p-0"
        data-testid="manage-stores"
        onCloseAutoFocus={(event) => {
          const back = returnFocusTo?.();
          if (!back?.isConnected) return;
          event.preventDefault();
          back.focus();
        }}
      >
        <DialogHeader className="p-5 pb-4">
          <DialogTitle>Manage stores</DialogTitle>
          <DialogDescription>Connect, switch, and remove Shopify stores. Credentials live securely on this device.</DialogDescription>
        </DialogHeader>
        <div className="flex max-h-[300px] flex-col gap-1.5 overflow-y-auto px-5 pb-4">
          {stores.map((s) => {
            const current = s.id === currentStore?.id;
            return (
              <div
                key={s.id}
                data-testid="manage-store-row"
                data-store-id={s.id}
                className={cn("flex items-center gap-3 rounded-lg border p-2.5", current && "border-primary/30 bg-primary/5")}
              >
                <StoreAvatar store={s} size={36} />
                <div className="grid min-w-0 flex-1 gap-0.5">
                  <div className="flex min-w-0 items-center gap-1.5">
                    <span className="truncate font-semibold">{s.name}</span>
                    <Badge variant="outline">{s.plan}</Badge>
                    {current && <Badge variant="tinted">Active</Badge>}
                  </div>
                  <span className="truncate font-mono text-[11px] text-muted-foreground">{storeAddress(s)}</span>
                </div>
                <div className="grid shrink-0 text-right leading-tight">
                  <span className="font-semibold tabular-nums">{s.products}</span>
                  <span className="text-[11px] text-muted-foreground">products</span>
                </div>
                {current ? (
                  <Button variant="outline" size="sm" disabled>
                    Active
                  </Button>
                ) : (
                  <Button
                    variant="outline"
                    size="sm"
                    onClick={() => {
                      onSwitchStore(s.id);
                      onClose();
                    }}
                  >
                    Switch
                  </Button>
                )}
                <Menu modal={false}>
                  <MenuTrigger asChild>
                    <Button variant="ghost" size="icon-sm" title={`More actions for ${s.name}`} aria-label={`More actions for ${s.name}`}>
                      <EllipsisVerticalIcon />
                    </Button>
                  </MenuTrigger>
                  <MenuContent align="end" className="min-w-40">
                    <MenuItem
                      onSelect={() => {
                        onClose();
                        onReauthStore(s.id);
                      }}
                    >
                      <RefreshCwIcon /> Reauthenticate
                    </MenuItem>
                    <MenuSeparator />
                    <MenuItem variant="destructive" onSelect={() => onRemoveStore(s.id)}>
                      <Trash2Icon /> Remove
                    </MenuItem>
                  </MenuContent>
                </Menu>
              </div>
            );
          })}
        </div>
        <DialogFooter className="justify-between border-t bg-muted/40 px-5 py-3">
          <span className="text-muted-foreground">
            <b className="font-semibold text-foreground">{stores.length}</b> stores connected
          </span>
          <div className="flex gap-2">
            <Button variant="outline" onClick={onClose}>
              Close
            </Button>
            <Button
              onClick={() => {
                onConnectStore();
                onClose();
              }}
            >
              <PlusIcon /> Connect a store
            </Button>
          </div>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
