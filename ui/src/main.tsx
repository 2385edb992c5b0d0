import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { preloadPages } from "./app/routes";
import "./index.css";

// The bundle has been evaluated (start-up measurements).
performance.mark("quillnest:main");

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The frame after the first render is the first one that shows the interface;
// a User Timing mark records it for start-up measurements.
// The other pages' code loads after that frame.
requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    performance.mark("quillnest:first-paint");
    setTimeout(() => void preloadPages(), 0);
  }),
);
