// The sidebar: the store switcher, the pages, collapsing, settings and the
// light/dark choice. Collapsed it is a strip of icons with tooltips; on a
// narrow window it opens as an overlay panel instead.
import { useEffect, useState, type ReactNode } from "react";
import { MoonIcon, PanelLeftCloseIcon, PanelLeftOpenIcon, SunIcon } from "lucide-react";
import { SegmentedControl, Separator, Tooltip } from "../components/ui";
import type { StoreRecord } from "../stores";
import { cn } from "../lib/cn";
import { isSidebarShortcut, mainNavItems, settingsNavItem, type NavItem } from "./nav";
import { StoreSwitcher } from "./StoreSwitcher";

export interface AppSidebarProps {
  active: string;
  dark: boolean;
  currentStore: StoreRecord;
  stores: StoreRecord[];
  switcherOpen: boolean;
  onToggleSwitcher: () => void;
  onSwitchStore: (id: string) => void;
  onManageStores: () => void;
  onConnectStore: () => void;
  onToggleTheme: (dark: boolean) => void;
  onChangeActiveTab: (id: string) => void;
}

const NARROW = "(max-width: 767px)";

function useNarrow(): boolean {
  const query = typeof window !== "undefined" && window.matchMedia ? window.matchMedia(NARROW) : null;
  const [narrow, setNarrow] = useState(() => query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const onChange = () => setNarrow(query.matches);
    query.addEventListener?.("change", onChange);
    return () => query.removeEventListener?.("change", onChange);
  }, [query]);
  return narrow;
}

function SidebarItem({
  icon: Icon,
  label,
  active,
  collapsed,
  onClick,
  tooltip,
  testId,
}: {
  icon: NavItem["icon"];
  label: string;
  active?: boolean;
  collapsed: boolean;
  onClick: () => void;
  tooltip?: string;
  testId?: string;
}) {
  return (
    <Tooltip content={tooltip ?? label} side="right" delay={0} disabled={!collapsed}>
      <button
        type="button"
        data-testid={testId}
        data-active={active ? "true" : undefined}
        aria-current={active ? "page" : undefined}
        aria-label={collapsed ? label : undefined}
        onClick={onClick}
        className={cn(
          "flex h-8 w-full items-center gap-2.5 rounded-md px-2 text-left font-medium text-sidebar-foreground/80 transition-colors outline-none hover:bg-sidebar-accent hover:text-sidebar-accent-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50 [&_svg]:size-4 [&_svg]:shrink-0",
          active && "bg-primary/10 text-primary hover:bg-primary/15 hover:text-primary",
          collapsed && "justify-center px-0",
        )}
      >
        <Icon />
        {!collapsed && <span className="truncate">{label}</span>}
      </button>
    </Tooltip>
  );
}

function SidebarBody({ props, collapsed, onCollapse }: { props: AppSidebarProps; collapsed: boolean; onCollapse: () => void }) {
  const { active, dark, onChangeActiveTab, onToggleTheme } = props;
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="p-2">
        <StoreSwitcher
          currentStore={props.currentStore}
          stores={props.stores}
          open={props.switcherOpen}
          collapsed={collapsed}
          onToggle={props.onToggleSwitcher}
          onSwitchStore={props.onSwitchStore}
          onManageStores={props.onManageStores}
          onConnectStore={props.onConnectStore}
        />
      </div>
      <nav aria-label="Pages" className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto px-2 py-1">
        {mainNavItems.map((item) => (
          <SidebarItem
            key={item.id}
            testId={`nav-${item.id}`}
            icon={item.icon}
            label={item.label}
            active={active === item.id}
            collapsed={collapsed}
            onClick={() => onChangeActiveTab(item.id)}
          />
        ))}
      </nav>
      <div className="flex flex-col gap-0.5 p-2">
        <SidebarItem
          testId="sidebar-collapse"
          icon={collapsed ? PanelLeftOpenIcon : PanelLeftCloseIcon}
          label="Collapse"
          tooltip={collapsed ? "Expand sidebar" : "Collapse sidebar"}
          collapsed={collapsed}
          onClick={onCollapse}
        />
        <SidebarItem
          testId="nav-settings"
          icon={settingsNavItem.icon}
          label={settingsNavItem.label}
          tooltip="Settings"
          active={active === "settings"}
          collapsed={collapsed}
          onClick={() => onChangeActiveTab("settings")}
        />
        <Separator className="my-1.5 bg-sidebar-border" />
        {collapsed ? (
          <div className="flex justify-center">
            <button
              type="button"
              data-testid="theme-toggle"
              title={dark ? "Switch to light" : "Switch to dark"}
              onClick={() => onToggleTheme(!dark)}
              className="inline-flex size-8 items-center justify-center rounded-md text-sidebar-foreground/80 transition-colors outline-none hover:bg-sidebar-accent focus-visible:ring-[3px] focus-visible:ring-ring/50"
            >
              {dark ? <MoonIcon className="size-4" /> : <SunIcon className="size-4" />}
            </button>
          </div>
        ) : (
          <SegmentedControl
            label="Theme"
            className="w-full"
            value={dark ? "dark" : "light"}
            onChange={(v) => onToggleTheme(v === "dark")}
            options={[
              { value: "light", label: "Light", icon: <SunIcon /> },
              { value: "dark", label: "Dark", icon: <MoonIcon /> },
            ]}
          />
        )}
      </div>
    </div>
  );
}

export function AppSidebar(props: AppSidebarProps): ReactNode {
  const narrow = useNarrow();
  const [collapsed, setCollapsed] = useState(false);
  const [overlayOpen, setOverlayOpen] = useState(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isSidebarShortcut(e)) {
        e.preventDefault();
        if (narrow) setOverlayOpen((o) => !o);
        else setCollapsed((c) => !c);
      } else if (e.key === "Escape" && narrow) {
        setOverlayOpen(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [narrow]);

  if (narrow) {
    if (!overlayOpen) return null;
    return (
      <div className="fixed inset-0 z-40" data-testid="sidebar-overlay">
        <div className="absolute inset-0 bg-black/40" onClick={() => setOverlayOpen(false)} />
        <aside className="absolute inset-y-0 left-0 w-72 border-r bg-sidebar text-sidebar-foreground shadow-xl">
          <SidebarBody props={props} collapsed={false} onCollapse={() => setOverlayOpen(false)} />
        </aside>
      </div>
    );
  }
  return (
    <aside
      data-testid="sidebar"
      data-state={collapsed ? "collapsed" : "expanded"}
      className="h-full shrink-0 overflow-hidden border-r border-sidebar-border bg-sidebar text-sidebar-foreground transition-[width] duration-200 ease-linear"
      style={{ width: collapsed ? "3rem" : "16rem" }}
    >
      <SidebarBody props={props} collapsed={collapsed} onCollapse={() => setCollapsed((c) => !c)} />
    </aside>
  );
}
