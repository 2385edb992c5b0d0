// The query cache: fresh for 5 minutes, one retry after 1 s, no refetch on focus.
import { QueryClient } from "@tanstack/react-query";

export const queryDefaults = {
  staleTime: 300_000,
  retry: 1,
  retryDelay: 1_000,
  refetchOnWindowFocus: false,
} as const;

export function createQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: { queries: { ...queryDefaults } } });
}
