// What the import pages share: reading a chosen CSV, the drop zone and file
// bar, the plan's alerts and tiles, the preview table, the newest-run rule,
// a start whose reply was lost, where each started line came from, and the
// store reads before a plan.
export * from "./csvFile";
export * from "./useNewestRun";
export * from "./DropZone";
export * from "./FileBar";
export * from "./PlanAlerts";
export * from "./CountTiles";
export * from "./CsvPreviewTable";
export * from "./useImportFlow";
export * from "./lostReply";
export * from "./lineSources";
export * from "./storeReads";
export * from "./StoreReadsView";
export * from "./PendingImports";
export * from "./useReadOnce";
export * from "./ApplyWaiting";
export * from "./keptBase";
export * from "./BaseNotice";
export * from "./RewrittenCellsChoice";
export * from "./planStore";
