// The commands this frame calls, forwarded to the generated bindings.
export { verifyStore } from "./generated/commands";
