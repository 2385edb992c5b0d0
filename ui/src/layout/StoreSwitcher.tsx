// The sidebar's header: the open store, and a menu of the saved stores.
import { CheckIcon, ChevronDownIcon, PlusIcon, SettingsIcon } from "lucide-react";
import { Menu, MenuContent, MenuItem, MenuLabel, MenuSeparator, MenuTrigger } from "../components/ui";
import { StoreAvatar } from "../auth/StoreAvatar";
import { storeAddress, type StoreRecord } from "../stores";
import { cn } from "../lib/cn";
import { nounFor } from "../lib/numbers";

export interface StoreSwitcherProps {
  currentStore: StoreRecord;
  stores: StoreRecord[];
  open: boolean;
  collapsed?: boolean;
  onToggle: () => void;
  onSwitchStore: (id: string) => void;
  onManageStores: () => void;
  onConnectStore: () => void;
}

// The menu's trigger, where the focus comes back to from what its items open.
export const STORE_SWITCHER_ID = "store-switcher";

export function StoreSwitcher({ currentStore, stores, open, collapsed, onToggle, onSwitchStore, onManageStores, onConnectStore }: StoreSwitcherProps) {
  return (
    <Menu open={open} onOpenChange={(next) => next !== open && onToggle()} modal={false}>
      <MenuTrigger asChild>
        <button
          type="button"
          id={STORE_SWITCHER_ID}
          data-testid="store-switcher"
          className={cn(
            "flex w-full items-center gap-2.5 rounded-lg p-1.5 text-left transition-colors outline-none hover:bg-sidebar-accent focus-visible:ring-[3px] focus-visible:ring-ring/50",
            open && "bg-sidebar-accent",
            collapsed && "justify-center p-1",
          )}
        >
          <StoreAvatar store={currentStore} size={26} />
          {!collapsed && (
            <>
              <span className="grid min-w-0 flex-1 leading-tight">
                <span className="truncate font-semibold">{currentStore.name}</span>
                <span className="truncate text-[11px] text-muted-foreground">{storeAddress(currentStore)}</span>
              </span>
              <ChevronDownIcon className="size-4 shrink-0 text-muted-foreground" />
            </>
          )}
        </button>
      </MenuTrigger>
      <MenuContent align="start" className="w-(--radix-dropdown-menu-trigger-width) min-w-[220px]">
        <MenuLabel>Your stores</MenuLabel>
        <div className="max-h-[180px] overflow-y-auto">
          {stores.map((s) => {
            const current = s.id === currentStore.id;
            return (
              <MenuItem
                key={s.id}
                data-testid="switcher-store"
                data-store-id={s.id}
                onSelect={() => {
                  if (!current) onSwitchStore(s.id);
                }}
                className={cn("gap-2.5", current && "bg-accent/60")}
              >
                <StoreAvatar store={s} size={28} />
                <span className="grid min-w-0 flex-1 leading-tight">
                  <span className="truncate font-medium">{s.name}</span>
                  <span className="truncate text-[11px] text-muted-foreground">
                    {s.plan} · {s.products} {nounFor(s.products, "product")}
                  </span>
                </span>
                {current && <CheckIcon className="size-4 text-foreground" />}
              </MenuItem>
            );
          })}
        </div>
        <MenuSeparator />
        <MenuItem onSelect={onManageStores}>
          <SettingsIcon /> Manage stores…
        </MenuItem>
        <MenuItem onSelect={onConnectStore}>
          <PlusIcon /> Connect a store
        </MenuItem>
      </MenuContent>
    </Menu>
  );
}
