// Shared pieces of the page tests in Chromium: a tiny static server for the
// built pages, the browser, and a fake native bridge injected before any page
// script runs.

import { createServer } from "node:http";
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const uiDir = resolve(fileURLToPath(new URL("..", import.meta.url)));
export const distDir = resolve(uiDir, process.env.SORVANE_UI_DIST ?? "dist");

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

/** Serves a folder on 127.0.0.1; unknown paths get the entry document, as the app's scheme does. */
export async function serve(dir) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(dir, path);
    let body;
    try {
      body = await readFile(file);
    } catch {
      file = join(dir, "index.html");
      body = await readFile(file).catch(() => null);
    }
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    res.end(body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

/** Chromium; `env` replaces its environment (a locale, for its font choices); `args` are added to its command line. */
export function launch(env = undefined, args = []) {
  return chromium.launch({
    executablePath: process.env.SORVANE_CHROMIUM ?? "/usr/bin/chromium",
    env,
    args: [
      ...args,
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
  });
}

/** Waits until the page has drawn `count` more frames: styles, layout and the effects they start have run. */
export const frames = (page, count = 2) =>
  page.evaluate(
    (n) =>
      new Promise((done) => {
        const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
        step(n);
      }),
    count,
  );

/** Waits until every animation with an end has ended (looping ones are left running), then two frames more. */
export async function settled(page) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity),
  );
  await frames(page);
}

/**
 * Installs `window.__SORVANE_IPC__` in the page. `answers` maps a command to
 * {value}, {error} (rejects with that text), {delay, value}, {count} (answers
 * count, count + 1, … like a native counter) or {hold: true} (answers when
 * the test calls `__fake.settle`). Commands not listed answer null; with
 * `rejectAll` every command fails. The page gets `window.__fake` to push
 * events and channel messages, change answers and read the calls.
 */
function installFake({ label, answers, rejectAll }) {
  const calls = [];
  const held = [];
  const table = new Map(Object.entries(answers ?? {}));
  const listeners = new Map();
  const channels = new Map();
  let nextId = 1;
  window.__SORVANE_IPC__ = {
    label,
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (rejectAll) return Promise.reject(`${cmd} is not available`);
      if (cmd === "plugin:event|listen") return Promise.resolve(nextId++);
      const a = table.get(cmd);
      if (!a) return Promise.resolve(null);
      if ("error" in a) return Promise.reject(a.error);
      if (a.hold) return new Promise((ok, fail) => held.push({ cmd, ok, fail }));
      if (typeof a.count === "number") return Promise.resolve(a.count++);
      if (a.delay) return new Promise((ok) => setTimeout(() => ok(a.value), a.delay));
      return Promise.resolve(a.value);
    },
    channel(fn) {
      const id = nextId++;
      channels.set(id, fn);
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
  window.__fake = {
    calls,
    answer: (cmd, a) => table.set(cmd, a),
    emit(event, payload) {
      for (const l of [...listeners.values()]) if (l.event === event) l.fn(payload);
    },
    send: (id, message) => channels.get(id)?.(message),
    /** Answers every held call of a command (with {error} it fails them). */
    settle(cmd, answer = {}) {
      for (let i = held.length - 1; i >= 0; i--) {
        if (held[i].cmd !== cmd) continue;
        const [h] = held.splice(i, 1);
        if ("error" in answer) h.fail(answer.error);
        else h.ok(answer.value ?? null);
      }
    },
    /** The arguments of every call of one command, in order. */
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    /** The channel id handed to the nth call of a command (the last by default) under `key`. */
    channelOf(cmd, key = "onEvent", nth = -1) {
      const list = calls.filter((c) => c.cmd === cmd);
      return list.at(nth)?.args[key]?.__channel__ ?? null;
    },
  };
}

/** A page of a fresh context with the fake bridge and a log of its errors. */
export async function openPage(browser, { label = "main", answers = {}, rejectAll = false, bridge = true, ...context } = {}) {
  const ctx = await browser.newContext(context);
  const page = await ctx.newPage();
  const errors = [];
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  if (bridge) await page.addInitScript(installFake, { label, answers, rejectAll });
  return { page, errors, close: () => ctx.close() };
}

/**
 * Serves the built pages and starts Chromium for one test file:
 * `before(async () => ({ server, browser } = await startBuiltPages()));`
 */
export async function startBuiltPages({ env, args } = {}) {
  if (!existsSync(join(distDir, "index.html"))) throw new Error(`no built pages in ${distDir}: run npm run build first`);
  return { server: await serve(distDir), browser: await launch(env, args) };
}

export async function stopBuiltPages({ server, browser }) {
  await browser?.close();
  await server?.close();
}

/** A "popup:open" payload as the native side sends it: a Japanese message in a Slack conversation. */
export const popupPayload = (over = {}) => ({
  id: 1,
  direction: "ja_vi",
  text: "明日の会議は10時からです。資料を事前に共有していただけますか？",
  origin: "chat",
  inMessageBox: null,
  app: "slack",
  conversation: "general",
  workspace: "Acme",
  error: null,
  conversationId: 4,
  threadId: 9,
  keigo: null,
  target: null,
  readingOnly: false,
  canPaste: true,
  ...over,
});
