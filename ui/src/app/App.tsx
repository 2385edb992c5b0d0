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
import { ScreenDrawnAbove } from "../theme/useCovered";

// `screenAbove`: the page's start-up draws the loading screen above the interface.
export function App({
  queryClient,
  controller,
  screenAbove = false,
}: {
  queryClient?: QueryClient;
  controller?: StoreController;
  screenAbove?: boolean;
}) {
  const [client] = useState(() => queryClient ?? createQueryClient());
  const [router] = useState(createAppRouter);
  return (
    <QueryClientProvider client={client}>
      <StoreProvider controller={controller}>
        <TooltipProvider delayDuration={400} skipDelayDuration={200}>
          <KeptChoicesProvider>
            <ScreenDrawnAbove.Provider value={screenAbove}>
              <RouterProvider router={router} />
            </ScreenDrawnAbove.Provider>
          </KeptChoicesProvider>
        </TooltipProvider>
      </StoreProvider>
    </QueryClientProvider>
  );
}
