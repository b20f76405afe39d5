// The update status the native side last reported: asked once when a page
// element appears and followed through "update:status".

import { useEffect, useState } from "react";
import { invoke, listen } from "../bridge/bridge";
import { isPlainObject } from "./settings";

/** The newer version on offer, or null. */
export function availableVersion(status: unknown): string | null {
  if (!isPlainObject(status) || !isPlainObject(status.available)) return null;
  const v = status.available.version;
  return typeof v === "string" && v !== "" ? v : null;
}

export function useAvailableUpdate(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    invoke<unknown>("update_status").then(
      (s) => live && setVersion(availableVersion(s)),
      () => {},
    );
    listen<unknown>("update:status", (e) => setVersion(availableVersion(e.payload))).then(
      (un) => (live ? (unlisten = un) : un()),
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
  return version;
}
