// Thin operations over the sign-in commands of the command-line tools and of
// the cloud account.

import { Channel, errorText, invoke } from "../bridge/bridge";
import { isPlainObject } from "../state/settings";

export type LoginEvent = { kind: "code" } | { kind: "said"; message: string };

function readLoginEvent(v: unknown): LoginEvent | null {
  if (!isPlainObject(v)) return null;
  if (v.kind === "code") return { kind: "code" };
  if (v.kind === "said") return { kind: "said", message: typeof v.message === "string" ? v.message : "" };
  return null;
}

/** Runs a tool's sign-in; rejects with the native text, exactly "cancelled" when cancelled. */
export async function signIn(account: string, onEvent: (e: LoginEvent) => void): Promise<void> {
  const channel = new Channel<unknown>((m) => {
    const e = readLoginEvent(m);
    if (e) onEvent(e);
  });
  try {
    await invoke("account_login", { account, onEvent: channel });
  } catch (e) {
    throw errorText(e);
  } finally {
    setTimeout(() => channel.close(), 1000);
  }
}

export const sendLoginCode = (code: string) => invoke<void>("account_login_code", { code });
export const reopenLoginPage = () => invoke<void>("account_login_open");
export const cancelSignIn = () => void invoke("account_login_cancel").catch(() => {});

/** Signs in to the cloud account; rejects with the native text, exactly "cancelled" when cancelled. */
export async function cloudLogin(via?: string | null): Promise<void> {
  try {
    await invoke("cloud_login", { via: via ?? null });
  } catch (e) {
    throw errorText(e);
  }
}

export const cloudLoginCancel = () => void invoke("cloud_login_cancel").catch(() => {});
