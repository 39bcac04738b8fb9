import { useSyncExternalStore } from "react";
import { identityCacheVersion, watchIdentities } from "./backend";

/** Renders the caller again whenever the identity cache took a new answer. */
export function useIdentityCache(): number {
  return useSyncExternalStore(watchIdentities, identityCacheVersion);
}
