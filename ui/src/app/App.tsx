// The interface from the outside in: the query cache, the store context, the
// choices the pages keep while the window is open, the router.
import { useState } from "react";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { RouterProvider } from "react-router";
import { StoreProvider } from "../stores";
import type { StoreController } from "../stores/storeController";
import { TooltipProvider } from "../components/ui";
import { KeptChoicesProvider } from "../lib/keptChoices";
import { createQueryClient } from "./queryClient";
import { createAppRouter } from "./routes";

export function App({ queryClient, controller }: { queryClient?: QueryClient; controller?: StoreController }) {
  const [client] = useState(() => queryClient ?? createQueryClient());
  const [router] = useState(createAppRouter);
  return (
    <QueryClientProvider client={client}>
      <StoreProvider controller={controller}>
        <TooltipProvider delayDuration={400} skipDelayDuration={200}>
          <KeptChoicesProvider>
            <RouterProvider router={router} />
          </KeptChoicesProvider>
        </TooltipProvider>
      </StoreProvider>
    </QueryClientProvider>
  );
}
