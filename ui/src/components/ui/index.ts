// The component kit: every page builds on these, styled only through the theme.
export * from "./button";
export * from "./card";
export * from "./badge";
export * from "./dialog";
export * from "./alert-dialog";
export * from "./menu";
export * from "./popover";
export * from "./tooltip";
export * from "./switch";
export * from "./tabs";
export * from "./select";
export * from "./input";
export * from "./alert";
export * from "./feedback";
export * from "./table";
export * from "./separator";
export * from "./chip";
