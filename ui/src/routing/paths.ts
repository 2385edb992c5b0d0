// The route paths of the interface.
export const paths = {
  auth: "/auth",
  dashboard: "/dashboard",
  export: "/export",
  import: "/import",
  collections: "/collections",
  translations: "/translations",
  history: "/history",
  settings: "/settings",
} as const;

// The active navigation item for a path: the path without its leading "/".
export function activeItem(pathname: string): string {
  const id = pathname.replace(/^\//, "").split("/")[0];
  return id === "" ? "dashboard" : id;
}
