// A stand-in for the native command bridge: records every call, answers per
// command, and lets a test push events and channel messages.

import type { IpcTransport } from "./bridge";

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** An answer: a value, or a function of the arguments. Throwing rejects with the thrown text. */
export type FakeAnswer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeBridge {
  readonly calls: FakeCall[];
  /** The arguments of every call of one command, in order. */
  argsOf(cmd: string): Record<string, unknown>[];
  answer(cmd: string, answer: FakeAnswer): void;
  /** Makes a command fail with the given native error text. */
  fail(cmd: string, error: string): void;
  /** Holds the answers of a command until the test settles them. */
  hold(cmd: string): Deferred[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  /** Delivers a message on the channel passed to a command. */
  send(channel: number | { __channel__: number } | unknown, message: unknown): void;
  uninstall(): void;
}

export interface Deferred {
  args: Record<string, unknown>;
  resolve(value?: unknown): void;
  reject(error: string): void;
}

const FAIL = Symbol("fail");

// Ids run on across bridges, so a timer left by an earlier test that closes
// its channel can never close a channel of a later test's bridge.
let nextId = 1;

export function installFakeBridge(label = "main", answers: Record<string, FakeAnswer> = {}): FakeBridge {
  const calls: FakeCall[] = [];
  const table = new Map<string, FakeAnswer>(Object.entries(answers));
  const held = new Map<string, Deferred[]>();
  const listeners = new Map<number, { event: string; fn: (p: unknown) => void }>();
  const channels = new Map<number, (p: unknown) => void>();

  const ipc: IpcTransport = {
    label,
    invoke(cmd, args) {
      // Channels are sent as their id, as the real transport serializes them.
      const plain = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      calls.push({ cmd, args: plain });
      if (cmd === "plugin:event|listen") return Promise.resolve(nextId++);
      if (cmd === "plugin:event|unlisten") return Promise.resolve(null);
      const queue = held.get(cmd);
      if (queue) {
        return new Promise((resolve, reject) => {
          queue.push({ args: plain, resolve, reject });
        });
      }
      const a = table.get(cmd);
      if (a && typeof a === "object" && FAIL in a) return Promise.reject((a as { [FAIL]: string })[FAIL]);
      try {
        return Promise.resolve(typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(plain) : (a ?? null));
      } catch (e) {
        return Promise.reject(e instanceof Error ? e.message : String(e));
      }
    },
    channel(onMessage) {
      const id = nextId++;
      channels.set(id, onMessage);
      return id;
    },
    closeChannel(id) {
      channels.delete(id);
    },
    addListener(event, fn) {
      const id = nextId++;
      listeners.set(id, { event, fn });
      return id;
    },
    removeListener(id) {
      listeners.delete(id);
    },
  };
  window.__SORVANE_IPC__ = ipc;

  return {
    calls,
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    answer: (cmd, a) => {
      held.delete(cmd);
      table.set(cmd, a);
    },
    fail: (cmd, error) => {
      held.delete(cmd);
      table.set(cmd, { [FAIL]: error });
    },
    hold: (cmd) => {
      const queue: Deferred[] = [];
      held.set(cmd, queue);
      return queue;
    },
    emit: (event, payload) => {
      for (const l of [...listeners.values()]) if (l.event === event) l.fn(payload);
    },
    listenerCount: (event) => [...listeners.values()].filter((l) => l.event === event).length,
    send: (channel, message) => {
      const id = typeof channel === "number" ? channel : (channel as { __channel__: number }).__channel__;
      channels.get(id)?.(message);
    },
    uninstall: () => {
      delete window.__SORVANE_IPC__;
    },
  };
}
