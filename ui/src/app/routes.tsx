// The route tree with its guards.
import { useEffect, type ReactNode } from "react";
import { Navigate, Outlet, createBrowserRouter, useLocation, type RouteObject } from "react-router";
import { useStore } from "../stores";
import { AuthScreen } from "../auth/AuthScreen";
import { Layout } from "../layout/Layout";
import { SettingsPage } from "../settings/SettingsPage";
import { LoadingScreen } from "../theme/LoadingScreen";
import DashboardPage from "../dashboard/DashboardPage";
import ExportPage from "../export/ExportPage";
import ImportPage from "../import/ImportPage";
import CollectionsPage from "../collections/CollectionsPage";
import TranslationsPage from "../translations/TranslationsPage";
import HistoryPage from "../history/HistoryPage";
import { paths } from "./paths";

// The root frame: the dark class on the document, the loading screen until
// the saved state is in, then the matched route.
export function RootFrame() {
  const { loading, dark } = useStore();
  useEffect(() => {
    document.documentElement.classList.toggle("dark", dark);
  }, [dark]);
  if (loading) return <LoadingScreen dark={dark} />;
  return <Outlet />;
}

// "/" (and any address without a route) shows nothing of its own.
function IndexRedirect() {
  const { currentStore } = useStore();
  return <Navigate to={currentStore ? paths.dashboard : paths.auth} replace />;
}

function AuthRoute() {
  const { currentStore } = useStore();
  if (currentStore) return <Navigate to={paths.dashboard} replace />;
  return <AuthScreen />;
}

function LayoutRoute() {
  const { currentStore } = useStore();
  const location = useLocation();
  if (!currentStore) return <Navigate to={paths.auth} replace state={{ from: location.pathname }} />;
  return <Layout />;
}

// A page that works on a store shows only while one is open.
function StorePage({ children }: { children: ReactNode }) {
  const { currentStore } = useStore();
  return currentStore ? <>{children}</> : null;
}

export const routes: RouteObject[] = [
  {
    element: <RootFrame />,
    children: [
      { path: "/", element: <IndexRedirect /> },
      { path: paths.auth, element: <AuthRoute /> },
      {
        element: <LayoutRoute />,
        children: [
          { path: paths.dashboard, element: <StorePage><DashboardPage /></StorePage> },
          { path: paths.export, element: <StorePage><ExportPage /></StorePage> },
          { path: paths.import, element: <StorePage><ImportPage /></StorePage> },
          { path: paths.collections, element: <StorePage><CollectionsPage /></StorePage> },
          { path: paths.translations, element: <StorePage><TranslationsPage /></StorePage> },
          { path: paths.history, element: <StorePage><HistoryPage /></StorePage> },
          { path: paths.settings, element: <SettingsPage /> },
        ],
      },
      { path: "*", element: <IndexRedirect /> },
    ],
  },
];

export const createAppRouter = () => createBrowserRouter(routes);
