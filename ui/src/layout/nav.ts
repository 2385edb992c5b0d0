// The sidebar's navigation items, in order; the last one sits in the footer.
import { DownloadIcon, FolderTreeIcon, Grid3x3Icon, HistoryIcon, LanguagesIcon, SettingsIcon, UploadIcon, type LucideIcon } from "lucide-react";

export interface NavItem {
  id: string;
  label: string;
  route: string;
  icon: LucideIcon;
}

export const navItems: NavItem[] = [
  { id: "dashboard", label: "Dashboard", route: "/dashboard", icon: Grid3x3Icon },
  { id: "export", label: "Export", route: "/export", icon: DownloadIcon },
  { id: "import", label: "Import", route: "/import", icon: UploadIcon },
  { id: "collections", label: "Collections", route: "/collections", icon: FolderTreeIcon },
  { id: "translations", label: "Translations", route: "/translations", icon: LanguagesIcon },
  { id: "history", label: "History", route: "/history", icon: HistoryIcon },
  { id: "settings", label: "Settings", route: "/settings", icon: SettingsIcon },
];

export const mainNavItems = navItems.slice(0, 6);
export const settingsNavItem = navItems[6];

// Ctrl+B or Cmd+B toggles the sidebar.
export const isSidebarShortcut = (e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">) => e.key === "b" && (e.ctrlKey || e.metaKey);
