import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import "./index.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The frame after the first render is the first one that shows the interface;
// a User Timing mark records it for start-up measurements.
requestAnimationFrame(() => requestAnimationFrame(() => performance.mark("quillnest:first-paint")));
