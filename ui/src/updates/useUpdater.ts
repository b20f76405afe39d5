// The page-side view of the native updater: the last known update status,
// a check on request and an install with its live download progress.

import { useCallback, useEffect, useRef, useState } from "react";
import { Channel, errorText, invoke, listen } from "../bridge/bridge";
import { isPlainObject } from "../util/values";

export interface AvailableUpdate {
  version: string;
  notes: string;
  date: string | null;
}

export interface UpdateStatus {
  current: string;
  configured: boolean;
  store: boolean;
  available: AvailableUpdate | null;
  checkedAt: number | null;
  error: string | null;
}

export type InstallState =
  | { phase: "idle" }
  | { phase: "downloading"; downloaded: number; total: number | null }
  | { phase: "installing" }
  | { phase: "error"; message: string };

export interface Updater {
  status: UpdateStatus | null;
  checking: boolean;
  check: () => void;
  install: InstallState;
  installNow: () => void;
}

const finite = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** An update status as the native side sends it; null when it is not one. */
export function readUpdateStatus(v: unknown): UpdateStatus | null {
  if (!isPlainObject(v)) return null;
  let available: AvailableUpdate | null = null;
  if (isPlainObject(v.available) && typeof v.available.version === "string" && v.available.version !== "") {
    available = {
      version: v.available.version,
      notes: typeof v.available.notes === "string" ? v.available.notes : "",
      date: typeof v.available.date === "string" ? v.available.date : null,
    };
  }
  return {
    current: typeof v.current === "string" ? v.current : "",
    configured: v.configured !== false,
    store: v.store === true,
    available,
    checkedAt: finite(v.checkedAt),
    error: typeof v.error === "string" && v.error !== "" ? v.error : null,
  };
}

/** The newer version on offer, or null. */
export function availableVersion(status: UpdateStatus | null): string | null {
  return status?.available?.version ?? null;
}

/** A progress message of `update_install` as an install state. */
export function readInstallMessage(m: unknown): InstallState {
  if (isPlainObject(m) && m.type === "installing") return { phase: "installing" };
  const v = isPlainObject(m) ? m : {};
  const downloaded = Math.max(0, finite(v.downloaded) ?? 0);
  const total = finite(v.total);
  return { phase: "downloading", downloaded, total: total !== null && total > 0 ? total : null };
}

export function isBusy(install: InstallState): boolean {
  return install.phase === "downloading" || install.phase === "installing";
}

export function useUpdater(): Updater {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const [install, setInstall] = useState<InstallState>({ phase: "idle" });
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const take = (v: unknown) => {
      const s = readUpdateStatus(v);
      if (alive.current && s) setStatus(s);
    };
    invoke<unknown>("update_status").then(take, () => {});
    const unlisteners: (() => void)[] = [];
    const keep = (p: Promise<() => void>) => p.then((un) => (alive.current ? unlisteners.push(un) : un()), () => {});
    keep(listen<unknown>("update:status", (e) => take(e.payload)));
    keep(
      listen<unknown>("update:failed", (e) => {
        if (alive.current) setInstall({ phase: "error", message: typeof e.payload === "string" ? e.payload : errorText(e.payload) });
      }),
    );
    return () => {
      alive.current = false;
      for (const un of unlisteners) un();
    };
  }, []);

  const check = useCallback(() => {
    setChecking(true);
    invoke<unknown>("update_check").then(
      (v) => {
        if (!alive.current) return;
        const s = readUpdateStatus(v);
        if (s) setStatus(s);
        setChecking(false);
      },
      () => alive.current && setChecking(false),
    );
  }, []);

  const installNow = useCallback(() => {
    setInstall({ phase: "downloading", downloaded: 0, total: null });
    const channel = new Channel<unknown>((m) => alive.current && setInstall(readInstallMessage(m)));
    invoke("update_install", { onEvent: channel }).then(
      () => {},
      (e) => alive.current && setInstall({ phase: "error", message: errorText(e) }),
    );
  }, []);

  return { status, checking, check, install, installNow };
}
