// The command bridge of the pages: commands, per-call channels, events and
// the page's own window. The native side installs `window.__SORVANE_IPC__`
// before any page script runs; tests install a fake with the same shape.

export interface IpcTransport {
  readonly label: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  channel(onMessage: (payload: unknown) => void): number;
  closeChannel(id: number): void;
  addListener(event: string, handler: (payload: unknown) => void): number;
  removeListener(id: number): void;
}

declare global {
  interface Window {
    __SORVANE_IPC__?: IpcTransport;
  }
}

function transport(): IpcTransport {
  const ipc = window.__SORVANE_IPC__;
  if (!ipc) throw new Error("the command bridge is not available");
  return ipc;
}

/** A per-call channel: pass it as an argument; messages arrive in order. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = transport().channel((payload) => this.onmessage(payload as T));
  }

  close(): void {
    // Closing after the bridge is gone (a page being torn down) has nothing left to close.
    const ipc = typeof window === "undefined" ? undefined : window.__SORVANE_IPC__;
    ipc?.closeChannel(this.id);
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }
}

/** The text of a failure as the pages show it: native errors are plain texts. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return String(e);
}

/** Calls a native command; rejects with the native error text unchanged. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return transport().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

export interface Event<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

/** Listens to a native event (or a notification of the page's own window). */
export async function listen<T>(event: string, handler: (e: Event<T>) => void): Promise<UnlistenFn> {
  const ipc = transport();
  const localId = ipc.addListener(event, (payload) => handler({ event, payload: payload as T }));
  let id: number;
  try {
    id = await invoke<number>("plugin:event|listen", { event, target: ipc.label });
  } catch (e) {
    ipc.removeListener(localId);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    ipc.removeListener(localId);
    void invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
  };
}

/** Sends an event to every window. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload: payload ?? null });
}

/** Sends an event to one window. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit_to", { target, event, payload: payload ?? null });
}

export type ResizeDirection = "East" | "North" | "NorthEast" | "NorthWest" | "South" | "SouthEast" | "SouthWest" | "West";

/** The window that shows this page. */
export const currentWindow = {
  get label(): string {
    return (typeof window === "undefined" ? undefined : window.__SORVANE_IPC__?.label) ?? "main";
  },
  isFocused: () => invoke<boolean>("plugin:window|is_focused"),
  hide: () => invoke<void>("plugin:window|hide"),
  startDragging: () => invoke<void>("plugin:window|start_dragging"),
  startResizeDragging: (direction: ResizeDirection) => invoke<void>("plugin:window|start_resize_dragging", { value: direction }),
  onFocusChanged: (cb: (focused: boolean) => void) => listen<boolean>("window:focus", (e) => cb(e.payload)),
  onMoved: (cb: (pos: { x: number; y: number }) => void) => listen<{ x: number; y: number }>("window:moved", (e) => cb(e.payload)),
  onResized: (cb: (size: { width: number; height: number }) => void) =>
    listen<{ width: number; height: number }>("window:resized", (e) => cb(e.payload)),
  /** The part of the window that another window of the program's own covers (the subtitles strip over the main window), or null. */
  onCovered: (cb: (part: ViewRect | null) => void) => listen<unknown>("window:covered", (e) => cb(readViewRect(e.payload))),
};

/** A part of a window's page, in CSS pixels from its top-left corner. */
export interface ViewRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

function readViewRect(v: unknown): ViewRect | null {
  if (!v || typeof v !== "object") return null;
  const { x, y, width, height } = v as Record<string, unknown>;
  const all = [x, y, width, height];
  return all.every((n) => typeof n === "number" && Number.isFinite(n)) ? { x, y, width, height } as ViewRect : null;
}

/** A listener that may be stopped before its registration has completed. */
export function stoppable(registering: Promise<UnlistenFn>): () => void {
  let stopped = false;
  void registering.then(
    (unlisten) => {
      if (stopped) unlisten();
    },
    () => {},
  );
  return () => {
    if (stopped) return;
    stopped = true;
    void registering.then((unlisten) => unlisten()).catch(() => {});
  };
}

/**
 * Resolves once the page may take the web process, which every window's page
 * shares, for a while: at once, or once the page another window waits for
 * (the popup's, right after a hotkey) is on the screen. Never fails.
 */
export function pageTurn(): Promise<void> {
  return invoke<void>("plugin:webview|turn").catch(() => {});
}

export const app = {
  name: () => invoke<string>("plugin:app|name"),
  version: () => invoke<string>("plugin:app|version"),
  identifier: () => invoke<string>("plugin:app|identifier"),
};

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: { name: string; extensions: string[] }[];
}

/** The file-open dialog; null when the user cancels. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}
