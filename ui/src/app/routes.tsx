// The route tree with its guards. The pages inside the layout load on first
// use (the sign-in screen and the frame come with the first screen), so the
// start-up evaluates only what it shows.
import { Suspense, lazy, useContext, useEffect, type ComponentType, type ReactNode } from "react";
import { Navigate, Outlet, createBrowserRouter, useLocation, type RouteObject } from "react-router";
import { useStore } from "../stores";
import { AuthScreen } from "../auth/AuthScreen";
import { Layout } from "../layout/Layout";
import { LoadingScreen } from "../theme/LoadingScreen";
import { ScreenDrawnAbove, useCovered } from "../theme/useCovered";
import { paths } from "../routing/paths";

const pageModules = {
  dashboard: () => import("../dashboard/DashboardPage"),
  export: () => import("../export/ExportPage"),
  import: () => import("../import/ImportPage"),
  collections: () => import("../collections/CollectionsPage"),
  translations: () => import("../translations/TranslationsPage"),
  history: () => import("../history/HistoryPage"),
  settings: () => import("../settings/SettingsPage").then((m) => ({ default: m.SettingsPage })),
} satisfies Record<string, () => Promise<{ default: ComponentType }>>;

const DashboardPage = lazy(pageModules.dashboard);
const ExportPage = lazy(pageModules.export);
const ImportPage = lazy(pageModules.import);
const CollectionsPage = lazy(pageModules.collections);
const TranslationsPage = lazy(pageModules.translations);
const HistoryPage = lazy(pageModules.history);
const SettingsPage = lazy(pageModules.settings);

// Fetches every page's code; called once the first screen has painted, so
// moving to a page does not wait for it.
export function preloadPages(): Promise<unknown> {
  return Promise.all(Object.values(pageModules).map((load) => load()));
}

// A page's code may still be loading: the layout's body stays empty meanwhile.
function Loaded({ children }: { children: ReactNode }) {
  return <Suspense fallback={null}>{children}</Suspense>;
}

// The root frame: the dark class on the document, the loading screen until
// the saved state is in, then the matched route. The screen stays over the
// first screen until that one is painted (uncovered, the window would show
// the bare background meanwhile), letting clicks through to it; it is the
// same element throughout, so it never restarts. Where the start-up draws the
// screen above the interface, the frame leaves it to that.
export function RootFrame() {
  const { loading, dark } = useStore();
  const drawnAbove = useContext(ScreenDrawnAbove);
  const covered = useCovered(loading) && !drawnAbove;
  useEffect(() => {
    document.documentElement.classList.toggle("dark", dark);
  }, [dark]);
  return (
    <>
      {!loading && <Outlet />}
      {covered && <LoadingScreen dark={dark} className={loading ? undefined : "pointer-events-none"} />}
    </>
  );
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
  return currentStore ? <Loaded>{children}</Loaded> : null;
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
          { path: paths.settings, element: <Loaded><SettingsPage /></Loaded> },
        ],
      },
      { path: "*", element: <IndexRedirect /> },
    ],
  },
];

export const createAppRouter = () => createBrowserRouter(routes);
