// What the pages use of the store context and the operation watch.
export { StoreProvider, useStore, useCurrentStore } from "./StoreProvider";
export type { StoreContextValue, StoreState, StoreActions, AuthStep } from "./storeController";
export type { StoreRecord } from "./storeRecord";
export { storeAddress } from "./storeRecord";
export type { BulkJob, FollowupImportOp, ImportKind } from "./watch";
export type { Accent, Density } from "./storeService";
