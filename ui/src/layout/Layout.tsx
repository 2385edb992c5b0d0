// The frame around every page that works on a store: the sidebar, the page
// column with its status bar, and the store dialog. It carries the accent and
// the density; dialogs, menus, popovers and tooltips are drawn at the
// document's top, outside it, and keep the neutral primary colour.
import { Outlet, useLocation, useNavigate } from "react-router";
import { AlertCircleIcon } from "lucide-react";
import { Alert, AlertDescription, Button } from "../components/ui";
import { useStore } from "../stores";
import { accentStyle, densityClass } from "../theme/accents";
import { activeItem, paths } from "../routing/paths";
import { cn } from "../lib/cn";
import { AppSidebar } from "./AppSidebar";
import { StatusBar } from "./StatusBar";
import { STORE_SWITCHER_ID } from "./StoreSwitcher";
import { ManageStoresDialog } from "./ManageStoresDialog";

export function Layout() {
  const s = useStore();
  const navigate = useNavigate();
  const location = useLocation();
  if (!s.currentStore) return null;
  return (
    <div
      data-testid="frame"
      data-accent={s.accent}
      data-density={s.density}
      className={cn("flex h-full flex-col border-t", densityClass(s.density))}
      style={accentStyle(s.accent, s.dark)}
    >
      <div className="flex min-h-0 flex-1">
        <AppSidebar
          active={activeItem(location.pathname)}
          dark={s.dark}
          currentStore={s.currentStore}
          stores={s.stores}
          switcherOpen={s.switcherOpen}
          onToggleSwitcher={() => s.setSwitcherOpen(!s.switcherOpen)}
          onSwitchStore={(id) => void s.switchStore(id)}
          onManageStores={() => s.setDialogOpen(true)}
          onConnectStore={s.disconnectStore}
          onToggleTheme={(dark) => void s.toggleTheme(dark)}
          onChangeActiveTab={(id) => navigate("/" + id)}
        />
        <div className="flex min-w-0 flex-1 flex-col">
          {s.saveFailure !== null && <SaveFailureAlert text={s.saveFailure} onDismiss={s.dismissSaveFailure} />}
          <main className="min-h-0 flex-1 overflow-y-auto">
            <Outlet />
          </main>
          <StatusBar currentStore={s.currentStore} />
        </div>
      </div>
      {s.dialogOpen && (
        <ManageStoresDialog
          stores={s.stores}
          currentStore={s.currentStore}
          returnFocusTo={() => document.getElementById(STORE_SWITCHER_ID)}
          onClose={() => s.setDialogOpen(false)}
          onSwitchStore={(id) => void s.switchStore(id)}
          onRemoveStore={(id) => {
            // Removing the open store leaves the frame; the dialog should not
            // come back by itself the next time a store is opened.
            if (id === s.currentStore?.id) s.setDialogOpen(false);
            void s.removeStore(id);
          }}
          onConnectStore={s.disconnectStore}
          onReauthStore={(id) => {
            s.setDialogOpen(false);
            s.reauthStore(id);
            navigate(paths.auth);
          }}
        />
      )}
    </div>
  );
}

// A write of the settings file that failed, above every page until a later
// write succeeds or the merchant dismisses it.
function SaveFailureAlert({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div className="px-5 pt-3">
      <Alert variant="destructive" data-testid="save-failure">
        <AlertCircleIcon />
        <AlertDescription className="flex flex-wrap items-center justify-between gap-2">
          <span>{text}</span>
          <Button variant="outline" size="xs" onClick={onDismiss}>
            Dismiss
          </Button>
        </AlertDescription>
      </Alert>
    </div>
  );
}
